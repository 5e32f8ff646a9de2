// The summary letter as a Qt text document: the one document engine that
// shows a letter, edits it and turns it into the plain text in which marks are
// sought. No widgets; usable from any thread (each caller its own document).
#pragma once

#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include "nostrel/letters/pometki.h"

namespace nostrel::письмо {

// The document of every letter view. It loads nothing by itself: images come
// only from resources registered with addResource (the letter's logo), never
// from files, shares or the network that a letter's markup may name.
class ДокументПисьма : public QTextDocument {
public:
    explicit ДокументПисьма(QObject* parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// A stored letter as text: markup (it holds "<") is read as HTML, anything
// else as plain text. Marks are sought in this text: in the markup a "(?)"
// may be split by a tag.
QString простым_текстом(const QString& letter);

// Loads a letter into a document for display and editing: markup as HTML
// with its text and background colours taken out of sight (they were made
// for white paper and vanish on the dark window), anything else as plain
// text. The colours stay in the document, out of sight, so that
// `html_для_сохранения` gives them back. The document counts as unedited.
void загрузить(QTextDocument& документ, const QString& letter);

// The document as HTML to save: the colours that `загрузить` hid are put back,
// text typed inside coloured text takes its colour.
QString html_для_сохранения(const QTextDocument& документ);

// Applies the edits of one answer to a document, in order, as one undo step:
// every occurrence (ignoring case) of each old text where a word starts, a
// text shorter than a stem only as a whole word, is replaced through text
// cursors, so the formatting stays. The search goes on after each inserted
// text, so a replacement that holds its old text ends. Returns how many
// places were replaced.
int применить(QTextDocument& документ, const пометки::Правки& правки);

}  // namespace nostrel::письмо
