#pragma once
// One worksheet written by libxlsxwriter in its constant-memory mode on a thread of
// its own: the window's thread only hands the cells over, in blocks, and stays free
// while the library writes them and assembles the file. Memory stays small whatever
// the number of rows. As the mode requires, cells go in row order: a cell of a row
// before the last one written is dropped.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;

namespace print {

struct XlsxSheetFile;

class XlsxStream {
public:
    // A workbook of one sheet to be written to path, with the library's own temporary
    // files in tmpDir. ok() tells whether it could be started.
    XlsxStream(const QString &path, const QString &tmpDir);
    // Drops the workbook unless it was finished.
    ~XlsxStream();
    XlsxStream(const XlsxStream &) = delete;
    XlsxStream &operator=(const XlsxStream &) = delete;

    bool ok() const { return started_; }

    // Row and column from 0.
    void number(int row, int col, double value);
    void text(int row, int col, std::string utf8);

    // Writes the file, and reads it back to see that it holds every cell the sheet
    // took: the library does not see a disk that stops taking its writes. stillWanted is called every few tens of milliseconds until the
    // library is done, and keeps being called after it answered false, which drops the
    // workbook: the library is stopped when it has not begun assembling the file, and
    // otherwise left to end. False when the library failed or the workbook was dropped.
    bool finish(const std::function<bool()> &stillWanted);
    // Drops the workbook; nothing more is written to the file.
    void discard();

    // Whether the temporary file of the sheet's rows is closed however the workbook
    // ends, and a write it refuses fails the workbook: true only with the library
    // version whose inner layout this relies on.
    static bool closesSheetFile();

private:
    struct Cell {
        int row;
        int col;
        bool isNumber;
        double number;
        std::string text;
    };
    using Block = std::vector<Cell>;
    enum class End { None, Finish, Discard };

    void add(Cell cell);
    void send();
    void end(End how);
    void drop();
    void run();
    void write(const Block &block);
    void releaseSheetFile();

    QString path_;
    QByteArray tmpDir_;
    qint64 cellsTaken_ = 0; // by the worker
    lxw_workbook *workbook_ = nullptr;
    lxw_worksheet *sheet_ = nullptr;
    std::unique_ptr<XlsxSheetFile> sheetFile_; // in place of the library's own
    bool started_ = false;
    Block filling_;
    std::thread worker_;

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable wake_;   // a block or the end for the worker
    std::condition_variable room_;   // room in the queue, or the worker done
    std::deque<Block> queue_;
    End end_ = End::None;
    bool assembling_ = false; // the library has begun writing the file
    bool done_ = false;
    bool failed_ = false;
};

} // namespace print
