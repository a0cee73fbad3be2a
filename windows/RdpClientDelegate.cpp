/*
 * Turns a participant record into two lines of HTML and paints them over an item background drawn
 * by the style. Both paint() and sizeHint() build a fresh QTextDocument through fillDocument(),
 * but only paint() passes a width, less any space reserved on that row, so only painting shortens
 * names. The id given to setMyId() decides which row is marked as the user's own.
 */
#include "windows/RdpClientDelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// One table for roles and statuses; a value without a label shows nothing.
QString label(const QString& key)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("lobby"), QStringLiteral("In Lobby")},
        {QStringLiteral("master"), QStringLiteral("owner")},
        {QStringLiteral("input"), QStringLiteral("controlling")},
        {QStringLiteral("viewing"), QString()},
    };
    return labels.value(key);
}

}  // namespace

// For the user's own row with role "master" and status "input", the second line reads "(me, owner,
// controlling)"; with no parts, the parentheses go too.
QString clientDisplay(const RdpClient& client, const QString& myId)
{
    QStringList parts;
    if (client.id == myId) {
        parts << QStringLiteral("me");
    }
    // A lobby role adds nothing although the table labels it; a lobby status still adds "In
    // Lobby".
    if (client.role != QLatin1String("lobby") && !label(client.role).isEmpty()) {
        parts << label(client.role);
    }
    if (client.status != QLatin1String("viewing") && !label(client.status).isEmpty()) {
        parts << label(client.status);
    }
    const QString details =
        parts.isEmpty() ? QString() : QLatin1Char('(') + parts.join(QLatin1String(", ")) + QLatin1Char(')');
    // One arg() call for both: a name holding "%2" must stay as it is.
    return QStringLiteral("<b><big>%1</big></b><br/>%2").arg(client.name.toHtmlEscaped(), details);
}

RdpClientDelegate::RdpClientDelegate(const QString& myId, int clientRole, QObject* parent)
    : QStyledItemDelegate(parent), myId(myId), clientRole(clientRole)
{
}

void RdpClientDelegate::setMyId(const QString& id)
{
    myId = id;
}

bool RdpClientDelegate::setReservedWidth(const QModelIndex& index, int width)
{
    // Width means nothing without a row; zeroing it makes a repeated clear compare equal and
    // return false.
    if (!index.isValid())
        width = 0;
    if (index == m_reservedRow && width == m_reservedWidth)
        return false;
    m_reservedRow = index;
    m_reservedWidth = width;
    return true;
}

void RdpClientDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style draws background, selection and focus; the text is ours.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // Otherwise the style would draw the item's own text beneath the document.
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    painter->save();
    painter->translate(option.rect.topLeft());
    QTextDocument document;
    const int reserved = index == m_reservedRow ? m_reservedWidth : 0;
    fillDocument(document, index, option.rect.width() - reserved);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, option.state.testFlag(QStyle::State_Selected) ? Qt::white : Qt::black);
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

QSize RdpClientDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    QTextDocument document;
    // No width is passed, so this measures the full name.
    fillDocument(document, index);
    return QSize(static_cast<int>(document.size().width()), RowHeight);
}

void RdpClientDelegate::fillDocument(QTextDocument& document, const QModelIndex& index, int width) const
{
    RdpClient client = index.data(clientRole).value<RdpClient>();
    if (!client) {
        return;
    }
    document.setHtml(clientDisplay(client, myId));
    if (width < 0 || client.name.isEmpty()) {
        return;
    }
    // Measuring the document lays it out; the name is its first line, in
    // the font of its first fragment.
    const qreal room = width - 2 * document.documentMargin();
    // The document is as wide as its wider line, so the details alone can exceed the room; the
    // name line is checked by itself below.
    if (document.size().width() - 2 * document.documentMargin() <= room) {
        return;
    }
    const QTextBlock first = document.firstBlock();
    if (!first.layout() || first.layout()->lineCount() == 0 || first.layout()->lineAt(0).naturalTextWidth() <= room) {
        return;
    }
    const QFontMetricsF metrics(first.begin().fragment().charFormat().font());
    // The raw name is cut and then escaped again by clientDisplay; cutting the HTML could split a
    // tag or an entity. A width of 200 with a margin of 4 leaves room for 192; very narrow rows
    // make room negative, hence the floor of 0.
    client.name = metrics.elidedText(client.name, Qt::ElideRight, qMax<qreal>(room, 0));
    document.setHtml(clientDisplay(client, myId));
}
