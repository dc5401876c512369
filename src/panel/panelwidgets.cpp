/*
 * Draws and sizes the panel's small widgets: tinted symbols, a dot, a hairline, a disclosure
 * group, and text that is cut to fit. The two text widgets keep the full string apart from the
 * shown one and cut it again on a new text, width or font, so a cut never builds on an earlier
 * cut. PathLine also feeds its line count into its own fixed height. The disclosure group keeps
 * its open state in the toggle alone, and the content follows the toggle's signal.
 */
#include "panel/panelwidgets.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

QString symbolResource(Symbol symbol)
{
    switch (symbol) {
    case Symbol::personKey:
        return QStringLiteral(":/panel/symbols/person-key.svg");
    case Symbol::checkCircle:
        return QStringLiteral(":/panel/symbols/check-circle.svg");
    case Symbol::warningTriangle:
        return QStringLiteral(":/panel/symbols/warning-triangle.svg");
    }
    return {};
}

} // namespace

// Tints the drawing by text replacement, then renders it at device resolution. Font size 11 gives
// round(13.2) = 13 logical pixels, so 26 device pixels at ratio 2. A null pixmap comes back if the
// file cannot be opened.
QPixmap symbolPixmap(Symbol symbol, const QColor &color, qreal fontPixelSize, qreal devicePixelRatio)
{
    // A symbol drawn "at a font size" is a little taller than the font's nominal size.
    const int side = qMax(6, int(std::lround(fontPixelSize * 1.2)));
    QFile file(symbolResource(symbol));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The files are drawn in black; the tint is the only colour they carry.
    QByteArray svg = file.readAll();
    // HexRgb leaves the alpha out, so it is applied as painter opacity below.
    svg.replace("#000000", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    {
        // The painter must be gone before the pixmap is changed and returned; the ratio is set
        // only then, so the painting works in device pixels.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// ---- SymbolView -------------------------------------------------------------------------

SymbolView::SymbolView(Symbol symbol, const QColor &color, qreal fontPixelSize, QWidget *parent)
    : QLabel(parent), m_symbol(symbol), m_color(color), m_fontPixelSize(fontPixelSize)
{
    render();
}

void SymbolView::setSymbol(Symbol symbol, const QColor &color)
{
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    render();
}

void SymbolView::render()
{
    setPixmap(symbolPixmap(m_symbol, m_color, m_fontPixelSize, devicePixelRatioF()));
}

// ---- StatusDot --------------------------------------------------------------------------

StatusDot::StatusDot(QWidget *parent) : QWidget(parent)
{
    setFixedSize(7, 7);
}

void StatusDot::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

// ---- Divider ----------------------------------------------------------------------------

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.14f);
    painter.fillRect(rect(), c);
}

// ---- DisclosureToggle -------------------------------------------------------------------

QSize DisclosureToggle::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // Must match paintEvent(), where the text starts at 9 + 5 = 14.
    return {triangle + gap + fm.horizontalAdvance(text()) + 2, fm.height() + 2};
}

void DisclosureToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = palette().color(QPalette::WindowText);
    const qreal cy = height() / 2.0;
    // Both shapes stay inside the 9 pixels kept for the triangle: closed points right from x 1.5
    // to 7.5, open points down from 0.5 to 8.5.
    const QPolygonF closed{{1.5, cy - 4.0}, {7.5, cy}, {1.5, cy + 4.0}};
    const QPolygonF open{{0.5, cy - 2.5}, {8.5, cy - 2.5}, {4.5, cy + 3.5}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(isChecked() ? open : closed);
    painter.setPen(color);
    painter.drawText(rect().adjusted(triangle + gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- DisclosureGroup --------------------------------------------------------------------

DisclosureGroup::DisclosureGroup(QWidget *parent)
    : QWidget(parent), m_toggle(new DisclosureToggle(this)), m_content(new QWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_toggle->setObjectName(QStringLiteral("disclosure"));
    m_toggle->setCheckable(true);
    m_toggle->setFocusPolicy(Qt::NoFocus);
    m_toggle->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_toggle, 0, Qt::AlignLeft);
    layout->addWidget(m_content);
    m_content->hide();

    // Clicks and setExpanded() both end up here, and toggled fires only on a real change, so the
    // content's visibility and the signal follow the toggle. The content starts hidden to match
    // the unchecked toggle.
    connect(m_toggle, &QAbstractButton::toggled, this, [this](bool open) {
        m_content->setVisible(open);
        emit expandedChanged(open);
    });
}

void DisclosureGroup::setTitle(const QString &title)
{
    m_toggle->setText(title);
}

QString DisclosureGroup::title() const
{
    return m_toggle->text();
}

bool DisclosureGroup::isExpanded() const
{
    return m_toggle->isChecked();
}

void DisclosureGroup::setExpanded(bool expanded)
{
    m_toggle->setChecked(expanded);
}

// ---- PanelButton ----------------------------------------------------------------------

QSize PanelButton::sizeHint() const
{
    // Some styles leave too little room around CJK titles in a medium weight.
    QSize size = QPushButton::sizeHint();
    size.setWidth(qMax(size.width(), fontMetrics().horizontalAdvance(text()) + 20));
    return size;
}

// ---- ElidedLabel ------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Ignored makes the layout disregard the text's width, so a long name is cut instead of asking
    // for more room than the row has.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    // The same text is still cut again while the label is blank, as it is before the first cut.
    if (text == m_full && !QLabel::text().isEmpty())
        return;
    m_full = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const
{
    // Measured on the full text; the shown one may already be cut and would keep the hint small.
    return {fontMetrics().horizontalAdvance(m_full), fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, contentsRect().width()));
    setText(shown);
    // Whatever the end of the line hides is one hover away.
    setToolTip(shown == m_full ? QString() : m_full);
}

// ---- PathLine ---------------------------------------------------------------------------

PathLine::PathLine(QWidget *parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setAcceptRichText(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    // Without a margin the text gets the whole viewport width, the width relayout() measures with.
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PathLine::setFullText(const QString &text)
{
    m_full = text;
    relayout();
}

int PathLine::lineCount(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    // Each line needs its width before the next is created, since the next starts where this one
    // breaks.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return qMax(1, lines);
}

QString PathLine::elideMiddle(const QString &text, const QFont &font, int width, int maxLines)
{
    // Without a positive width there is nothing to fit the text into, so it stays whole until a
    // resize brings one.
    if (width <= 0 || lineCount(text, font, width) <= maxLines)
        return text;
    const QString ellipsis(QChar(0x2026));
    // The longest head-and-tail that still fits; the head gets the odd character.
    int lo = 0, hi = int(text.size()) - 1;
    // Binary search for the number of characters kept. Of 10 characters, 9 at most are kept; the
    // first try is 5, as 3 in front and 2 behind. Rounding kept up matters: with lo 4 and hi 5,
    // rounding down would try 4 again and, if it fits, never end.
    while (lo < hi) {
        const int kept = (lo + hi + 1) / 2;
        const int head = (kept + 1) / 2;
        const QString candidate = text.left(head) + ellipsis + text.right(kept - head);
        if (lineCount(candidate, font, width) <= maxLines)
            lo = kept;
        else
            hi = kept - 1;
    }
    const int head = (lo + 1) / 2;
    return text.left(head) + ellipsis + text.right(lo - head);
}

QSize PathLine::sizeHint() const
{
    return {0, m_lines * fontMetrics().lineSpacing() + 2};
}

QSize PathLine::minimumSizeHint() const
{
    return sizeHint();
}

void PathLine::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    relayout();
}

void PathLine::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

QMimeData *PathLine::createMimeDataFromSelection() const
{
    // Nothing was cut, so the selection itself may be copied.
    if (toPlainText() == m_full)
        return QTextEdit::createMimeDataFromSelection();
    auto *data = new QMimeData;
    data->setText(m_full);
    return data;
}

void PathLine::relayout()
{
    const int width = viewport()->width();
    const QString shown = elideMiddle(m_full, font(), width, 2);
    // Setting the text drops the selection, so an unchanged text is not written again.
    if (shown != toPlainText())
        setPlainText(shown);
    // Text left whole for want of a width could count many lines; the cap keeps the height at two.
    m_lines = qMin(2, lineCount(shown, font(), width));
    const int height = sizeHint().height();
    // Setting the height resizes the widget and leads back here through resizeEvent(); the check
    // ends that loop once the height has settled.
    if (height != maximumHeight() || height != minimumHeight())
        setFixedHeight(height);
}
