#include "platform/treeview.h"

#include "platform/imagelist.h"

#include <QHeaderView>
#include <QIcon>
#include <QPalette>
#include <QTimer>

#include <utility>

TTreeNode::TTreeNode(const QString& text) : QTreeWidgetItem(QStringList{text}) {}

void TTreeNode::SetStateIndex(int index) {
    stateIndex_ = index;
    ApplyStateImage();
}

void TTreeNode::ApplyStateImage() {
    const auto* tree = dynamic_cast<TTreeView*>(treeWidget());
    if (!tree || !tree->StateImages())
        return;
    const QPixmap picture = tree->StateImages()->Picture(stateIndex_);
    setIcon(0, picture.isNull() ? QIcon() : QIcon(picture));
}

TTreeNode* TTreeNode::Parent() const {
    return static_cast<TTreeNode*>(parent());
}

TTreeNode* TTreeNode::Item(int index) const {
    return index >= 0 && index < childCount() ? static_cast<TTreeNode*>(child(index)) : nullptr;
}

TTreeView::TTreeView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    header()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(false);
    setIndentation(19);
    setIconSize(QSize(16, 16));
    // Every node is one line beside a 16-pixel picture. Said so, the view
    // lays its rows out without asking each one for its size: selecting the
    // newest of a thousand connections' nodes laid out all the others.
    setUniformRowHeights(true);
    // Hot tracking: the item under the mouse is highlighted.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(251, 250, 240));
    // The selection stays as visible when the tree loses the focus.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    setPalette(colours);

    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (quietChanges_) {
            changeHeld_ = true;
            return;
        }
        if (TTreeNode* node = Selected())
            emit Change(node);
    });
}

void TTreeView::SetStateImages(const TImageList* images) {
    images_ = images;
}

TTreeNode* TTreeView::AddChild(TTreeNode* parent, const QString& label) {
    auto* node = new TTreeNode(label);
    if (parent)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    node->ApplyStateImage();
    return node;
}

void TTreeView::Delete(TTreeNode* node) {
    if (!deletedThisPass_) {
        deletedThisPass_ = true;
        QTimer::singleShot(0, this, &TTreeView::DeletionPassEnded);
        delete node;
        return;
    }
    // Deleting the selected node selects a neighbour. When many nodes go in
    // one pass (a thousand peers closing together), each of them would bring
    // a window forward that goes the next moment; only the node selected in
    // the end is reported, once the pass is over.
    quietChanges_ = true;
    delete node;
    quietChanges_ = false;
}

void TTreeView::DeletionPassEnded() {
    deletedThisPass_ = false;
    if (!std::exchange(changeHeld_, false))
        return;
    if (TTreeNode* node = Selected())
        emit Change(node);
}

TTreeNode* TTreeView::TopItem(int index) const {
    return static_cast<TTreeNode*>(topLevelItem(index));
}

TTreeNode* TTreeView::Selected() const {
    const auto items = selectedItems();
    return items.isEmpty() ? nullptr : static_cast<TTreeNode*>(items.first());
}

void TTreeView::SetSelected(TTreeNode* node) {
    if (!node) {
        clearSelection();
        return;
    }
    setCurrentItem(node);
    if (!node->isSelected())
        node->setSelected(true);
}
