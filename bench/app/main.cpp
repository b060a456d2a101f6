// The program at scale: builds (once, from a seed) a firm's ten years of data through
// the program's own record types and stores, then times each operation in a child
// process of its own, so that the peak resident memory belongs to that operation.
// Prints a Markdown table: median, spread, peak memory and the goal of each.
//
//   stockora_app_bench --dir DIR [--quick] [--runs N] [--only a,b] [--timeout S] [--regenerate]

#include "dataset.h"
#include "operations.h"

#include "model/app_database.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace appbench;

namespace {

struct Options {
    QString dir;
    bool quick = false;
    int runs = 0; // 0: each operation's own
    QStringList only;
    int timeout = 900;
    bool regenerate = false;
    QString child;
};

// Quick mode shrinks only the purchase orders (80000 to 8000) and the preparation notes (30000 to
// 3000). The seed and every other size stay the same, so the purchase-order count alone tells a
// quick data set from a full one in datasetMatches.
DatasetSize sizeFor(bool quick)
{
    DatasetSize size;
    if (quick) {
        size.purchaseOrders = 8000;
        size.prepareNotes = 3000;
    }
    return size;
}

QString factsFile(const QString &dir)
{
    return dir + QStringLiteral("/dataset.txt");
}

// The child writes its "seconds" and "note" lines here, and the parent reads and then deletes the
// file. Each operation has its own file, e.g. result-report.txt in the data folder.
QString resultFile(const QString &dir, const QString &op)
{
    return dir + QStringLiteral("/result-") + op + QStringLiteral(".txt");
}

// ---- the child: one operation on the opened data set

void prepareEnvironment()
{
    // The offscreen platform lets the child build windows without a display. The fixed time zone
    // and locale make date boundaries and number text the same on every run. tzset and setlocale
    // come after setenv so the C library picks up TZ and the locale before any conversion.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "Asia/Hong_Kong", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
}

// Exit codes: 2 for setup failures, 3 for database or facts failures, 4 for an unknown operation
// name. The parent shows any nonzero code as "exit status N".
int runChild(const Options &options, int argc, char **argv)
{
    prepareEnvironment();
    QApplication app(argc, argv);
    // The database and facts are found relative to the current folder, so the data folder must be
    // current before any open.
    if (!QDir::setCurrent(options.dir))
        return 2;
    QFile out(resultFile(options.dir, options.child));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    QTextStream result(&out);

    if (options.child == QStringLiteral("generate")) {
        // The old database and facts go first, so buildDataset gets the empty database it needs. A
        // build that dies midway also leaves no facts file, and the next parent run then rebuilds.
        QFile::remove(QStringLiteral("Stockora.ovd"));
        QFile::remove(factsFile(options.dir));
        if (!appDatabase.open(appDatabaseName))
            return 3;
        const DatasetFacts facts = buildDataset(appDatabase, sizeFor(options.quick));
        appDatabase.close();
        if (!writeFacts(factsFile(options.dir), facts))
            return 3;
        result << "note database " << QString::number(double(QFileInfo(QStringLiteral("Stockora.ovd")).size()) / 1048576.0, 'f', 1)
               << " MiB\n";
        return 0;
    }

    DatasetFacts facts;
    if (!readFacts(factsFile(options.dir), facts))
        return 3;
    const std::vector<Operation> &all = operations();
    auto op = std::find_if(all.begin(), all.end(), [&](const Operation &o) { return o.name == options.child; });
    if (op == all.end())
        return 4;
    if (!appDatabase.open(appDatabaseName))
        return 3;
    std::vector<double> seconds;
    std::vector<QString> notes;
    // A positive --runs overrides the operation's own run count.
    op->run(facts, options.runs > 0 ? options.runs : op->runs, options.dir, seconds, notes);
    for (double s : seconds)
        result << "seconds " << QString::number(s, 'f', 6) << "\n";
    for (const QString &n : notes)
        result << "note " << n << "\n";
    // The result lines are flushed to the file before the database is committed and closed.
    result.flush();
    appDatabase.commit();
    appDatabase.close();
    return 0;
}

// ---- the parent: one child per operation

struct ChildResult {
    bool finished = false;
    int status = 0;
    double peakMiB = 0;
    std::vector<double> seconds;
    QStringList notes;
};

ChildResult spawn(const QString &self, const Options &options, const QString &op, int runs)
{
    ChildResult r;
    // The child is the same binary run again with --child. It gets the data folder and --quick so
    // it computes the same sizes; the timeout stays with the parent, which enforces it.
    std::vector<std::string> args = {self.toStdString(), "--child", op.toStdString(), "--dir",
                                     options.dir.toStdString()};
    if (options.quick)
        args.push_back("--quick");
    if (runs > 0) {
        args.push_back("--runs");
        args.push_back(std::to_string(runs));
    }
    // The char pointers point into the strings in args, which stay alive until execv.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Removing the stale result first means a child that dies before writing leaves no old timings
    // to be read.
    QFile::remove(resultFile(options.dir, op));
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    // In the forked child, stderr goes to a per-operation log; if the log cannot be opened, stderr
    // stays as it was. _exit(127) ends a failed execv without running the parent's cleanup.
    if (pid == 0) {
        // The program's own warnings go beside the results, not into the table.
        const std::string log = (options.dir + QStringLiteral("/child-") + op + QStringLiteral(".log")).toStdString();
        if (FILE *f = std::fopen(log.c_str(), "w"))
            dup2(fileno(f), 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const std::time_t deadline = std::time(nullptr) + options.timeout;
    struct rusage usage {};
    int status = 0;
    while (true) {
        // wait4 polls without blocking every 20 ms; it returns 0 while the child runs. The usage
        // it fills belongs to the reaped child alone, so ru_maxrss is that operation's peak, not
        // the parent's.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return r;
        // On timeout the child is killed and reaped for its usage. The result file is not read, so
        // the row shows no times and finished stays false.
        if (std::time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            r.notes << QStringLiteral("stopped after %1 s").arg(options.timeout);
            r.peakMiB = double(usage.ru_maxrss) / 1024.0;
            return r;
        }
        usleep(20000);
    }
    r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // For example, a child killed by SIGSEGV (11) gives status 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peakMiB = double(usage.ru_maxrss) / 1024.0;
    QFile in(resultFile(options.dir, op));
    if (in.open(QIODevice::ReadOnly)) {
        QTextStream text(&in);
        while (!text.atEnd()) {
            const QString line = text.readLine();
            // mid(8) drops the eight characters of "seconds ", and mid(5) drops "note ".
            if (line.startsWith(QStringLiteral("seconds ")))
                r.seconds.push_back(line.mid(8).toDouble());
            else if (line.startsWith(QStringLiteral("note ")))
                r.notes << line.mid(5);
        }
    }
    if (!r.finished)
        r.notes << QStringLiteral("exit status %1").arg(r.status);
    QFile::remove(resultFile(options.dir, op));
    return r;
}

// Decimals shrink as the value grows: 12.345 gives "12.3", 0.456 gives "0.46", 0.0123 gives
// "0.012".
QString secondsText(double s)
{
    if (s >= 10)
        return QString::number(s, 'f', 1);
    if (s >= 0.1)
        return QString::number(s, 'f', 2);
    return QString::number(s, 'f', 3);
}

// Only four things are checked: the database file exists, the facts file reads, and the
// purchase-order count and seed equal what this mode would build. Switching between quick and full
// therefore forces a rebuild.
bool datasetMatches(const Options &options)
{
    DatasetFacts facts;
    if (!QFileInfo::exists(options.dir + QStringLiteral("/Stockora.ovd")) || !readFacts(factsFile(options.dir), facts))
        return false;
    const DatasetSize size = sizeFor(options.quick);
    return facts.counts[QStringLiteral("purchase-orders")] == QString::number(size.purchaseOrders)
        && facts.counts[QStringLiteral("seed")] == QString::number(size.seed);
}

int runParent(const Options &options)
{
    QTextStream out(stdout);
    // /proc/self/exe gives this binary's absolute path on Linux, so execv finds it from any
    // working folder.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QDir().mkpath(options.dir);
    QString built;
    // Building also runs in a child, so its peak memory is measured apart from the parent's.
    if (options.regenerate || !datasetMatches(options)) {
        const auto start = std::time(nullptr);
        ChildResult g = spawn(self, options, QStringLiteral("generate"), 0);
        if (!g.finished) {
            out << "Building the data set failed: " << g.notes.join(QStringLiteral("; ")) << "\n";
            return 1;
        }
        built = QStringLiteral("built in %1 s, peak %2 MiB; ")
                    .arg(std::time(nullptr) - start)
                    .arg(g.peakMiB, 0, 'f', 0);
    }
    DatasetFacts facts;
    readFacts(factsFile(options.dir), facts);
    // operator[] inserts an empty string for a missing key, so an absent count prints as blank.
    auto count = [&](const char *key) { return facts.counts[QString::fromLatin1(key)]; };
    const double fileMiB = double(QFileInfo(options.dir + QStringLiteral("/Stockora.ovd")).size()) / 1048576.0;
    out << "Data set (seed " << count("seed") << "; " << built << "database file " << QString::number(fileMiB, 'f', 1)
        << " MiB): " << count("suppliers") << " suppliers, " << count("products") << " products, " << count("sites")
        << " sites with " << count("budget-lines") << " budget lines, " << count("purchase-orders")
        << " purchase orders with " << count("purchase-items") << " items, " << count("prepare-notes")
        << " preparation notes with " << count("prepare-items") << " items, " << facts.firstYear << " to "
        << facts.lastYear << ". Busiest site: " << count("busiest-site-purchase-orders") << " purchase orders, "
        << count("busiest-site-lines") << " budget lines, " << count("busiest-supplier-lines")
        << " of them of the supplier picked.\n\n";
    out << "| operation | median (s) | spread (s) | peak memory (MiB) | target | met | runs, notes |\n";
    out << "|---|---:|---:|---:|---|---|---|\n";
    out.flush();
    // Operations run one after another in the order operations() lists them. --only filters them
    // by exact name.
    for (const Operation &op : operations()) {
        if (!options.only.isEmpty() && !options.only.contains(op.name))
            continue;
        ChildResult r = spawn(self, options, op.name, options.runs);
        QString median = QStringLiteral("–"), spread = QStringLiteral("–");
        double med = 0;
        if (!r.seconds.empty()) {
            std::vector<double> s = r.seconds;
            std::sort(s.begin(), s.end());
            // For an odd count the middle value is taken; for an even count, the mean of the two
            // middles: {1, 2, 3, 4} gives 2.5.
            med = s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
            median = secondsText(med);
            spread = secondsText(s.front()) + QStringLiteral("–") + secondsText(s.back());
        }
        QString met;
        // The "met" column stays blank when an operation has no target. A target of zero or below
        // is ignored, the time target needs at least one timing, and the memory target needs a
        // clean exit. For example, report with a median of 0.8 s and a peak of 250 MiB gives
        // "yes".
        if (op.targetSeconds > 0 || op.targetMiB > 0) {
            const bool timeOk = op.targetSeconds <= 0 || (!r.seconds.empty() && med <= op.targetSeconds);
            const bool memoryOk = op.targetMiB <= 0 || (r.finished && r.peakMiB <= op.targetMiB);
            met = r.finished && timeOk && memoryOk ? QStringLiteral("yes") : QStringLiteral("no");
        }
        QStringList notes;
        // The notes start with the number of timed runs.
        notes << QString::number(r.seconds.size());
        notes << r.notes;
        out << "| " << op.description << " | " << median << " | " << spread << " | "
            << QString::number(r.peakMiB, 'f', 0) << " | " << op.target << " | " << met << " | "
            << notes.join(QStringLiteral("; ")) << " |\n";
        out.flush();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // value() consumes the next argument, or returns an empty string at the end. "--runs abc"
        // therefore gives 0, and each operation uses its own count.
        auto value = [&]() { return i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString(); };
        if (a == QStringLiteral("--dir"))
            options.dir = value();
        else if (a == QStringLiteral("--quick"))
            options.quick = true;
        else if (a == QStringLiteral("--runs"))
            options.runs = value().toInt();
        else if (a == QStringLiteral("--only"))
            options.only = value().split(u',', Qt::SkipEmptyParts);
        else if (a == QStringLiteral("--timeout"))
            options.timeout = value().toInt();
        else if (a == QStringLiteral("--regenerate"))
            options.regenerate = true;
        else if (a == QStringLiteral("--child"))
            options.child = value();
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (options.dir.isEmpty()) {
        std::fprintf(stderr, "usage: %s --dir DIR [--quick] [--runs N] [--only a,b] [--timeout S] [--regenerate]\n",
                     argv[0]);
        return 2;
    }
    // An absolute path keeps the folder right for the child after execv and after
    // QDir::setCurrent.
    options.dir = QFileInfo(options.dir).absoluteFilePath();
    if (!options.child.isEmpty())
        return runChild(options, argc, argv);
    return runParent(options);
}
