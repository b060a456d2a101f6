#include "kit/print_system.h"

#include "silent_print_server.h"
#include "temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// A large job on a server that takes it slowly goes on as long as the server takes
// it; the job is given up only once the server has been silent for the limit.
TEST(PrintServerLimit, AJobIsGivenUpAfterTheServersSilenceNotAfterItsWholeTransfer)
{
    const int readForMs = kit::printSystemLimitMs + 2000;
    printtest::SilentPrintServer server(readForMs);
    stockora::test::TempDir dir;
    const QString file = QString::fromStdString(dir.file("job.pdf"));
    // Far more than a socket's buffer holds, so that the server's pace sets the job's.
    const int jobSize = 32 << 20;
    {
        QFile job(file);
        ASSERT_TRUE(job.open(QIODevice::WriteOnly));
        ASSERT_TRUE(job.resize(jobSize));
    }
    kit::CupsJob job;
    job.destination = "Raw";
    job.file = QFile::encodeName(file);
    job.title = "訂貨單";
    printtest::AnsweringWindow window;

    const Clock::time_point start = Clock::now();
    const kit::Submission submitted = kit::libCupsCalls().printFile(job);
    const Clock::time_point end = Clock::now();

    EXPECT_EQ(submitted.status, kit::Submission::Unanswered);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_GE(end - start, std::chrono::milliseconds(readForMs));
    EXPECT_LT(end - start, std::chrono::milliseconds(readForMs) + printtest::silentServerBound());
    const QByteArray received = server.received();
    EXPECT_TRUE(received.startsWith("POST /printers/Raw ")) << received.left(40).toStdString();
    EXPECT_LT(received.size(), jobSize);
    EXPECT_TRUE(window.tickedThroughout(start, end));
    EXPECT_GT(window.paints, 5);
}

} // namespace
