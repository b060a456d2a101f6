#include "kit/print_system.h"

#include "answering_print_server.h"
#include "temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Request = printtest::AnsweringPrintServer::Request;

struct JobFile {
    explicit JobFile(int size)
    {
        QFile job(name);
        EXPECT_TRUE(job.open(QIODevice::WriteOnly));
        EXPECT_TRUE(job.write(QByteArray(size, '%')) == size);
    }
    stockora::test::TempDir dir;
    QString name = QString::fromStdString(dir.file("job.pdf"));
};

// The job for a queue with the options the system listed it with.
kit::CupsJob jobFor(const JobFile &file, const QString &queue, const kit::CupsOptions &listed)
{
    kit::PrintJob settings;
    settings.title = QStringLiteral("訂貨單 20260001");
    settings.media = QStringLiteral("A4");
    return kit::cupsJob(queue, file.name, settings, listed);
}

void expectPrintJob(const Request &request, const std::string &uri, const std::string &resource, size_t document)
{
    EXPECT_EQ(request.operation, IPP_OP_PRINT_JOB);
    EXPECT_EQ(request.resource, resource);
    EXPECT_EQ(request.value("printer-uri"), uri);
    EXPECT_EQ(request.value("job-name"), "訂貨單 20260001");
    EXPECT_EQ(request.value("media"), "A4");
    EXPECT_EQ(request.value("sides"), "one-sided");
    EXPECT_EQ(request.document, document);
}

// A queue goes by the address the server lists for it (a class's included), or by its
// name where none is listed; the whole document goes in the one request.
TEST(PrintServerJob, AQueueTakesTheJobAtTheAddressItIsListedWith)
{
    struct Case {
        const char *name;
        kit::CupsOptions listed;
        std::string uri, resource;
    };
    const Case cases[] = {
        {"a printer", {{"printer-uri-supported", "ipp://localhost/printers/Raw"}}, "ipp://localhost/printers/Raw",
         "/printers/Raw"},
        {"a class", {{"printer-uri-supported", "ipp://printhost:631/classes/Office"}},
         "ipp://printhost:631/classes/Office", "/classes/Office"},
        {"no address listed", {}, "ipp://localhost:" + std::to_string(ippPort()) + "/printers/Raw", "/printers/Raw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        printtest::AnsweringPrintServer server;
        const JobFile file(100000);
        const kit::Submission submitted = kit::libCupsCalls().printFile(jobFor(file, "Raw", c.listed));
        EXPECT_EQ(submitted.status, kit::Submission::Taken) << submitted.reason.toStdString();
        const std::vector<Request> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        expectPrintJob(requests[0], c.uri, c.resource, 100000);
    }
}

// A printer found on the network that has no queue yet (a driverless one) is listed with
// its device's address alone: the server makes its temporary queue, the job waits for
// it to be started, and goes to it.
TEST(PrintServerJob, APrinterFoundOnTheNetworkGetsItsQueueMadeBeforeTheJob)
{
    printtest::AnsweringPrintServer server({2, {}});
    const JobFile file(5000);
    const kit::CupsOptions listed{{"device-uri", "ipp://Office%20Printer._ipp._tcp.local/"},
                                  {"printer-info", "Office Printer"},
                                  {"printer-type", "16781324"}};
    const kit::Submission submitted = kit::libCupsCalls().printFile(jobFor(file, "Office_Printer", listed));
    EXPECT_EQ(submitted.status, kit::Submission::Taken) << submitted.reason.toStdString();
    const std::vector<Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].operation, IPP_OP_CUPS_CREATE_LOCAL_PRINTER);
    EXPECT_EQ(requests[0].value("device-uri"), "ipp://Office%20Printer._ipp._tcp.local/");
    EXPECT_EQ(requests[0].value("printer-name"), "Office_Printer");
    EXPECT_EQ(requests[0].value("printer-info"), "Office Printer");
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(requests[i].operation, IPP_OP_GET_PRINTER_ATTRIBUTES);
        EXPECT_EQ(requests[i].value("printer-uri"), "ipp://localhost/printers/Office_Printer");
    }
    expectPrintJob(requests[3], "ipp://localhost/printers/Office_Printer", "/printers/Office_Printer", 5000);
}

// A server that refuses the queue or the job says why, in its own words; nothing that
// it refused goes further.
TEST(PrintServerJob, ARefusalIsToldInTheServersWords)
{
    const kit::CupsOptions found{{"device-uri", "ipp://Office%20Printer._ipp._tcp.local/"}};
    const kit::CupsOptions queue{{"printer-uri-supported", "ipp://localhost/printers/Raw"}};
    struct Case {
        const char *name;
        ipp_op_t refused;
        kit::CupsOptions listed;
        size_t requests;
    };
    for (const Case &c : {Case{"the queue", IPP_OP_CUPS_CREATE_LOCAL_PRINTER, found, 1},
                          Case{"the job", IPP_OP_PRINT_JOB, queue, 1}}) {
        SCOPED_TRACE(c.name);
        printtest::AnsweringPrintServer server({0, {{c.refused, "Destination \"Raw\" is not accepting jobs."}}});
        const JobFile file(5000);
        const kit::Submission submitted = kit::libCupsCalls().printFile(jobFor(file, "Raw", c.listed));
        EXPECT_EQ(submitted.status, kit::Submission::Refused);
        EXPECT_EQ(submitted.reason, QStringLiteral("Destination \"Raw\" is not accepting jobs."));
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

} // namespace
