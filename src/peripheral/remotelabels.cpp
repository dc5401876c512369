/*
 * Turns commands, extras operations and central identifiers into the short texts the user sees.
 * The free functions have no tr() of their own, so they call translate() with a literal context
 * and text, which lupdate can collect; without a translation loaded, the Chinese source text is
 * shown.
 */
#include "peripheral/remotelabels.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

QString label(RemoteCommand command)
{
    switch (command.value()) {
    case RemoteCommand::next:
        return QCoreApplication::translate("RemoteCommand", "下一页");
    case RemoteCommand::previous:
        return QCoreApplication::translate("RemoteCommand", "上一页");
    case RemoteCommand::startPresentation:
        return QCoreApplication::translate("RemoteCommand", "开始放映");
    case RemoteCommand::endPresentation:
        return QCoreApplication::translate("RemoteCommand", "结束放映");
    case RemoteCommand::ping:
        return QCoreApplication::translate("RemoteCommand", "链路探测");
    }
    // A value outside the cases gives a null string, so a caller has to cope with an empty label.
    return {};
}

QString label(RemoteExtra extra)
{
    switch (extra.operation()) {
    case RemoteExtra::blackScreen:
        return QCoreApplication::translate("RemoteExtra", "黑屏");
    case RemoteExtra::whiteScreen:
        return QCoreApplication::translate("RemoteExtra", "白屏");
    case RemoteExtra::firstSlide:
        return QCoreApplication::translate("RemoteExtra", "第一页");
    case RemoteExtra::lastSlide:
        return QCoreApplication::translate("RemoteExtra", "最后一页");
    case RemoteExtra::startFromBeginning:
        return QCoreApplication::translate("RemoteExtra", "从头放映");
    case RemoteExtra::startFromCurrent:
        return QCoreApplication::translate("RemoteExtra", "从当前页放映");
    case RemoteExtra::pointer:
        return QCoreApplication::translate("RemoteExtra", "激光笔");
    }
    return {};
}

QString shortLabel(const QString &identifier)
{
    QString s = identifier;
    // Dashes go first so that none takes one of the four places: "a-1b-2c" becomes "A1B2".
    s.remove(QLatin1Char('-'));
    // Count user-perceived characters, so an odd identifier never gets a split surrogate pair.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    int end = 0;
    // An identifier of fewer than four characters is kept whole, and an empty one stays empty.
    for (int n = 0; n < 4 && end < s.size(); ++n) {
        end = int(graphemes.toNextBoundary());
        // toNextBoundary() returns -1 when there is no further boundary; left() must not get that
        // as a length.
        if (end < 0) {
            end = int(s.size());
            break;
        }
    }
    return s.left(end).toUpper();
}
