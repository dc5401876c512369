#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

// Small building blocks of the panel.

enum class Symbol { personKey, checkCircle, warningTriangle };

// A tinted picture of one of the panel's symbols, sized for text of the given pixel size.
QPixmap symbolPixmap(Symbol symbol, const QColor &color, qreal fontPixelSize, qreal devicePixelRatio);

class SymbolView : public QLabel
{
    Q_OBJECT
public:
    SymbolView(Symbol symbol, const QColor &color, qreal fontPixelSize, QWidget *parent = nullptr);
    void setSymbol(Symbol symbol, const QColor &color);
    Symbol symbol() const { return m_symbol; }
    QColor color() const { return m_color; }

private:
    void render();
    Symbol m_symbol;
    QColor m_color;
    qreal m_fontPixelSize;
};

class StatusDot : public QWidget
{
    Q_OBJECT
public:
    explicit StatusDot(QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color;
};

class Divider : public QWidget
{
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// The title line of a disclosure group: a triangle and the title, in the group's font and colour.
class DisclosureToggle : public QAbstractButton
{
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    static constexpr int triangle = 9;
    static constexpr int gap = 5;
};

// A title line with a disclosure triangle; the content below it shows only while open.
class DisclosureGroup : public QWidget
{
    Q_OBJECT
public:
    explicit DisclosureGroup(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const;
    bool isExpanded() const;
    void setExpanded(bool expanded);
    QWidget *content() const { return m_content; }
    QAbstractButton *toggle() const { return m_toggle; }

signals:
    void expandedChanged(bool expanded);

private:
    QAbstractButton *m_toggle;
    QWidget *m_content;
};

class PanelButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
};

// One line of text, cut at the end to the width it is given.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString m_full;
};

// Selectable text that wraps anywhere (paths have no spaces) on at most two lines; a longer
// text loses its middle, so the beginning and the end of a path stay readable.
class PathLine : public QTextEdit
{
    Q_OBJECT
public:
    explicit PathLine(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QString shownText() const { return toPlainText(); }
    // How many lines the text takes at the given width when it may wrap anywhere.
    static int lineCount(const QString &text, const QFont &font, int width);
    static QString elideMiddle(const QString &text, const QFont &font, int width, int maxLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // A shortened path is no path: copying any part of it copies the whole one.
    QMimeData *createMimeDataFromSelection() const override;

private:
    void relayout();
    QString m_full;
    int m_lines = 1;
};
