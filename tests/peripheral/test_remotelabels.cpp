/*
 * Pins the Chinese labels shown for commands and extra operations, and the short device label
 * derived from an identifier. Label tables are matched by index to what the enumerating functions
 * return, so reordering either side fails the test; device labels run from a data table, one row
 * per case.
 */
#include "peripheral/remotelabels.h"

#include <QSet>
#include <QTest>

// The words the user reads for the remote's writes and for its devices.
class TestRemoteLabels : public QObject
{
    Q_OBJECT

private slots:
    void labelsOfCommandsAndOperations()
    {
        const auto commands = RemoteCommand::allCases();
        const QStringList commandLabels{"下一页", "上一页", "开始放映", "结束放映", "链路探测"};
        // Sizes are compared first because a failed QCOMPARE leaves the function, so the loop
        // can't index past the shorter list; a newly added command without a label here fails too.
        QCOMPARE(int(commands.size()), int(commandLabels.size()));
        for (int i = 0; i < int(commands.size()); ++i)
            QCOMPARE(label(commands[i]), commandLabels[i]);

        const auto operations = RemoteExtra::allOperations();
        const QStringList extraLabels{"黑屏", "白屏", "第一页", "最后一页", "从头放映", "从当前页放映", "激光笔"};
        QCOMPARE(int(operations.size()), int(extraLabels.size()));
        for (int i = 0; i < int(operations.size()); ++i)
            QCOMPARE(label(RemoteExtra::key(operations[i])), extraLabels[i]);
        // A move is named by what it is, whatever its distance.
        QCOMPARE(label(RemoteExtra::move(-128, 127)), QStringLiteral("激光笔"));
    }

    // Qt Test runs shortLabel() once per row; column names and types must match its QFETCH lines.
    void shortLabel_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected");
        QTest::newRow("canonical") << "9F3A1B2C-0000-4000-8000-000000000001"
                                   << "9F3A";
        QTest::newRow("lower case") << "a1b2c3d4-0000-4000-8000-000000000001"
                                    << "A1B2";
        // Hyphens are skipped before the four characters are counted: a, b, c, d remain and are
        // upper-cased.
        QTest::newRow("hyphens first") << "--a-b-c-d"
                                       << "ABCD";
        QTest::newRow("fewer than four") << "a-b"
                                         << "AB";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only hyphens") << "----"
                                      << "";
        // The emoji takes two UTF-16 units in a QString but counts as one character, so three
        // letters still follow; counting units would give only XY after it.
        QTest::newRow("emoji stays whole")
            << QString::fromUtf8("\xF0\x9F\x98\x80x-yz") << QString::fromUtf8("\xF0\x9F\x98\x80XYZ");
    }
    void shortLabel()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        // The leading :: reaches the free function, which this slot's own name hides.
        QCOMPARE(::shortLabel(identifier), expected);
    }
};

QTEST_GUILESS_MAIN(TestRemoteLabels)
#include "test_remotelabels.moc"
