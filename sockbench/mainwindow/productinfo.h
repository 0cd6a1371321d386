#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

// The maker's texts, pictures and addresses that the main window shows: the
// window caption, the two products and the contact line of the information
// panel, the hidden contact panel, and the templates of the web reply.
namespace productinfo {

QString Caption();

QString Product1Name();
QStringList Product1Features();
QUrl Product1Url();
QPixmap Product1Picture();

QString Product2Name();
QStringList Product2Features();
QUrl Product2Url();
QPixmap Product2Picture();

QString ContactLine();
QString ContactDetails();
QUrl HomeUrl();
QPixmap LogoPicture();

// The tile behind the tool buttons.
QPixmap ToolBarTile();

// The head of the web reply, one entry per line.
QStringList WebHeadLines();
// The page of the web reply (every character encodable in GBK).
QStringList WebPageLines();

} // namespace productinfo
