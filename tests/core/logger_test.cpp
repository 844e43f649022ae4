/*
 * Checks how Logger stores, formats, exports and receives entries. log stamps an entry with an
 * HH:mm:ss time, a level and a stage, while appendRaw leaves all three empty, and every entry gets
 * a fresh id. displayLine, plainText and exportText build text from these components. Writes made
 * on a worker thread are queued and applied later on the interface thread in one batch, and sync
 * blocks the caller until they are applied. writeExportFile replaces the target file and throws
 * SystemError when it cannot write it.
 */
#include "core/Error.h"
#include "core/Logger.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>

using namespace corvane;
using corvane::test::TempDir;

namespace {
// Gives each entry a fresh random id so the cases only spell out the fields that displayLine
// reads.
LogEntry entry(QString time, LogLevel level, QString stage, QString message)
{
    return LogEntry{QUuid::createUuid(), std::move(time), level, std::move(stage), std::move(message)};
}
} // namespace

TEST(LoggerDisplayLine, ComponentsAreBracketedAndJoinedWithOneSpace)
{
    struct Case {
        LogEntry entry;
        const char* expected;
    };
    // Each empty component is left out together with its brackets, a null level adds no tag, and
    // the message is never bracketed. With every component empty the line is empty, and a
    // message's leading newline survives as it is.
    const Case cases[] = {
        {entry("14:03:07", LogLevel::info, "UI", "日志已复制到剪贴板"), "[14:03:07] [INFO] [UI] 日志已复制到剪贴板"},
        {entry("", LogLevel::null, "", "\n========== 开始同步文件 =========="), "\n========== 开始同步文件 =========="},
        {entry("09:00:00", LogLevel::info, "", ""), "[09:00:00] [INFO]"},
        {entry("09:00:00", LogLevel::warn, "", "slow"), "[09:00:00] [WARN] slow"},
        {entry("", LogLevel::error, "ERROR", "执行失败：x"), "[ERROR] [ERROR] 执行失败：x"},
        {entry("", LogLevel::null, "SYNC", ""), "[SYNC]"},
        {entry("", LogLevel::null, "", ""), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logger::displayLine(c.entry), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(Logger, WritesEntriesWithTimeLevelStageAndFreshIds)
{
    Logger logger;
    logger.log(QStringLiteral("开始"), LogLevel::info, QStringLiteral("START"));
    logger.appendRaw(QStringLiteral("raw line"));
    ASSERT_EQ(logger.count(), 2);
    const LogEntry& first = logger.logs().at(0);
    // Only the format is checked, since the time depends on when the test runs.
    EXPECT_TRUE(QTime::fromString(first.time, QStringLiteral("HH:mm:ss")).isValid()) << first.time.toStdString();
    EXPECT_EQ(first.level, LogLevel::info);
    EXPECT_EQ(first.stage, QStringLiteral("START"));
    const LogEntry& raw = logger.logs().at(1);
    EXPECT_TRUE(raw.time.isEmpty());
    EXPECT_EQ(raw.level, LogLevel::null);
    EXPECT_TRUE(raw.stage.isEmpty());
    // Two entries written back to back never share an id.
    EXPECT_NE(first.id, raw.id);
}

TEST(Logger, ReplaceLastMessageKeepsIdTimeLevelAndStage)
{
    Logger logger;
    logger.replaceLastMessage(QStringLiteral("ignored"));  // empty log: nothing happens
    EXPECT_EQ(logger.count(), 0);

    logger.log(QStringLiteral("⬇️ 下载中 1%"), LogLevel::warn, QStringLiteral("SDK"));
    const LogEntry before = logger.logs().last();
    // The spy is attached after the first log call, so only the replacement is counted.
    QSignalSpy replaced(&logger, &Logger::lastEntryReplaced);
    logger.replaceLastMessage(QStringLiteral("⬇️ 下载中 50%"));
    ASSERT_EQ(logger.count(), 1);
    const LogEntry& after = logger.logs().last();
    // Replacing the text keeps the entry's identity, so views keyed by id can update that row in
    // place.
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.time, before.time);
    EXPECT_EQ(after.level, LogLevel::warn);
    EXPECT_EQ(after.stage, QStringLiteral("SDK"));
    EXPECT_EQ(after.message, QStringLiteral("⬇️ 下载中 50%"));
    EXPECT_EQ(replaced.count(), 1);
}

TEST(Logger, PlainTextSkipsEntriesWithoutComponentsAndKeepsLineBreaks)
{
    Logger logger;
    logger.appendRaw(QString());  // shown as an empty console row, absent from the text
    logger.appendRaw(QStringLiteral("line one\nline two"));
    logger.appendRaw(QString());
    logger.appendRaw(QStringLiteral("last"));
    EXPECT_EQ(logger.count(), 4);
    // Lines are joined with single newlines, and an empty raw entry contributes nothing, not even
    // a blank line. A newline inside a message is kept as it is.
    EXPECT_EQ(logger.plainText(), QStringLiteral("line one\nline two\nlast"));
}

TEST(Logger, ExportTextHasHeaderTimeAndOneLineBreakBeforeTheLines)
{
    Logger logger;
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
    // With an empty log the text is the two header lines, each ending in a newline. With entries,
    // the lines follow the header without a trailing newline.
    EXPECT_EQ(logger.exportText(now), QStringLiteral("Corvane Log\nTime: 2026-03-04 05:06:07\n"));
    logger.appendRaw(QStringLiteral("a"));
    logger.appendRaw(QStringLiteral("b"));
    EXPECT_EQ(logger.exportText(now), QStringLiteral("Corvane Log\nTime: 2026-03-04 05:06:07\na\nb"));
    // The name carries a two-digit year, month, day, hour and minute; the seconds are dropped.
    EXPECT_EQ(Logger::suggestedExportFileName(now), QStringLiteral("Corvane_Log_2603040506.txt"));
}

TEST(Logger, ClearEmptiesTheLogAndNotifies)
{
    Logger logger;
    logger.appendRaw(QStringLiteral("x"));
    QSignalSpy cleared(&logger, &Logger::cleared);
    QSignalSpy changed(&logger, &Logger::logsChanged);
    logger.clear();
    EXPECT_EQ(logger.count(), 0);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(changed.count(), 1);
}

TEST(Logger, WritesFromAWorkerArriveInOrderAndSyncWaitsForThem)
{
    Logger logger;
    std::atomic_bool synced = false;
    qsizetype countAfterSync = -1;
    // Every thousandth line is replaced right after it is queued. The replacement must land on
    // that line and not on an older one, so the queue has to keep the order of appends and
    // replacements.
    QThread* worker = QThread::create([&] {
        for (int i = 0; i < 5000; ++i) {
            logger.appendRaw(QString::number(i));
            if (i % 1000 == 999)
                logger.replaceLastMessage(QStringLiteral("r") + QString::number(i));
        }
        // sync returns only once the interface thread has applied every write queued so far.
        // synced is set only after that.
        logger.sync();
        // Only the interface thread may read logs; the count read here is taken right after the
        // main thread applied everything and is blocked no more.
        synced = true;
    });
    worker->start();
    // The main thread spins instead of calling wait(), so it can keep applying the queued writes;
    // a blocked main thread would leave the worker stuck in sync.
    ASSERT_TRUE(corvane::test::spinUntil([&] { return synced.load(); }, 10000));
    worker->wait();
    delete worker;
    countAfterSync = logger.count();
    // All 5000 lines arrive, and none is lost or doubled by the replacements.
    ASSERT_EQ(countAfterSync, 5000);
    for (int i = 0; i < 5000; ++i) {
        const QString expected = i % 1000 == 999 ? QStringLiteral("r") + QString::number(i) : QString::number(i);
        ASSERT_EQ(logger.logs().at(i).message, expected) << i;
    }
}

TEST(Logger, WorkerWritesAreAppliedInBatchesNotOneEventPerLine)
{
    Logger logger;
    QSignalSpy appended(&logger, &Logger::entriesAppended);
    QThread* worker = QThread::create([&] {
        for (int i = 0; i < 2000; ++i)
            logger.appendRaw(QStringLiteral("line"));
    });
    worker->start();
    worker->wait();  // nothing has been applied yet: the interface thread was busy waiting here
    delete worker;
    // The worker has finished, but its writes are still queued, so the count stays at zero until
    // events are processed.
    EXPECT_EQ(logger.count(), 0);
    ASSERT_TRUE(corvane::test::spinUntil([&] { return logger.count() == 2000; }));
    // The 2000 queued lines arrive as one batch and raise a single signal, whose arguments are the
    // first and last indexes of that batch, 0 and 1999.
    EXPECT_EQ(appended.count(), 1);
    EXPECT_EQ(appended.first().at(0).value<qsizetype>(), 0);
    EXPECT_EQ(appended.first().at(1).value<qsizetype>(), 1999);
}

TEST(Logger, InterfaceThreadWriteComesAfterEarlierQueuedWorkerWrites)
{
    Logger logger;
    QThread* worker = QThread::create([&] { logger.appendRaw(QStringLiteral("from worker")); });
    worker->start();
    worker->wait();
    delete worker;
    // No events were processed, yet the worker's line comes first. A write on the interface thread
    // therefore applies the earlier queued writes before its own.
    logger.appendRaw(QStringLiteral("from interface"));
    ASSERT_EQ(logger.count(), 2);
    EXPECT_EQ(logger.logs().at(0).message, QStringLiteral("from worker"));
    EXPECT_EQ(logger.logs().at(1).message, QStringLiteral("from interface"));
}

TEST(LoggerExport, WritesUtf8AtomicallyAndReplacesAnExistingFile)
{
    TempDir dir;
    // The existing file is longer than the new text, so any leftover bytes would show up at the
    // end and break the endsWith check below.
    const QString path = dir.write(QStringLiteral("log.txt"), "old content that is longer than the new one");
    Logger logger;
    logger.log(QStringLiteral("中文"), LogLevel::info, QStringLiteral("UI"));
    logger.writeExportFile(path);
    const QString text = QString::fromUtf8(corvane::test::readFile(path));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Corvane Log\nTime: ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("[INFO] [UI] 中文"))) << text.toStdString();
    // Only the target file remains in the folder, so no temporary file is left beside it.
    EXPECT_EQ(corvane::test::listTree(dir.path()), QStringList{QStringLiteral("log.txt")});
}

TEST(LoggerExport, FailureThrowsThePlatformDescriptionAndLeavesNoFile)
{
    TempDir dir;
    Logger logger;
    logger.appendRaw(QStringLiteral("x"));
    // The parent folder does not exist, so the write has to fail.
    const QString path = dir.file(QStringLiteral("missing-folder/log.txt"));
    try {
        logger.writeExportFile(path);
        FAIL() << "expected a failure";
    } catch (const SystemError& e) {
        EXPECT_FALSE(e.description().isEmpty());
    }
    // The failed export leaves nothing behind, not even a partial file.
    EXPECT_TRUE(corvane::test::listTree(dir.path()).isEmpty());
}
