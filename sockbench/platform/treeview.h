#pragma once

#include <QTreeWidget>
#include <QTreeWidgetItem>

class TImageList;
class TMySocket;

// A node of TTreeView: its label, the user's data (an endpoint record, or null
// for a kind node) and its state index.
class TTreeNode : public QTreeWidgetItem {
public:
    explicit TTreeNode(const QString& text);

    TMySocket* Data = nullptr;

    QString Text() const { return text(0); }
    int StateIndex() const { return stateIndex_; }
    // Shows picture index of the tree's state images in front of the label.
    void SetStateIndex(int index);
    TTreeNode* Parent() const;
    int Count() const { return childCount(); }
    TTreeNode* Item(int index) const;
    // Expands the node by one level.
    void Expand() { setExpanded(true); }

private:
    friend class TTreeView;
    void ApplyStateImage();
    int stateIndex_ = 0;
};

// A read-only tree of TTreeNode with state images. Its Change signal reports
// every node that becomes selected.
class TTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TTreeView(QWidget* parent = nullptr);

    void SetStateImages(const TImageList* images);
    const TImageList* StateImages() const { return images_; }

    // Adds a node with the label as the last child of parent (as the last
    // top-level node for a null parent) and returns it.
    TTreeNode* AddChild(TTreeNode* parent, const QString& label);
    // Deletes the node and all its children. A selection that moves because
    // of it is reported by Change at once for the first deletion in a pass of
    // the event loop; for later ones in the same pass, once, after the pass.
    void Delete(TTreeNode* node);

    int TopCount() const { return topLevelItemCount(); }
    TTreeNode* TopItem(int index) const;

    // The selected node, or null.
    TTreeNode* Selected() const;
    void SetSelected(TTreeNode* node);

signals:
    void Change(TTreeNode* node);

private:
    void DeletionPassEnded();

    const TImageList* images_ = nullptr;
    // Deletions in the current pass of the event loop: see Delete.
    bool deletedThisPass_ = false;
    bool quietChanges_ = false;
    bool changeHeld_ = false;
};
