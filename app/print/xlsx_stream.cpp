#include "print/xlsx_stream.h"

#include "print/sheet_cells.h"

#include <QFile>

#include <xlsxwriter.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace print {

// The sheet's rows in a file of ours: what the library did with it.
struct XlsxSheetFile {
    int fd = -1;
    FILE *stream = nullptr;
    bool closed = false;
    bool writeFailed = false;
};

namespace {

constexpr size_t cellsPerBlock = 4096;
// Blocks waiting for the worker; the window's thread waits when there are more.
constexpr size_t blocksQueued = 16;

// The library keeps the rows of its constant-memory sheet in a temporary file that it
// closes when it assembles the sheet, but leaves open when the assembly fails (a full
// disk) or the workbook is dropped, and it has no call that closes it: the rows would
// keep their room on the disk until the program ends. So the sheet writes to a file of
// ours, put in place of the library's own through the sheet's fields, which its header
// shows but does not offer for use: ours tells whether the library closed it, and a
// write the disk refuses. Only with the version checked, 1.1.4, whose free leaves those
// fields as they are, and only when the library run is the one built against; with
// another version the library's own file is kept, and may stay open as it leaves it.
#if LXW_VERSION_ID == 114
#define STOCKORA_XLSX_SHEET_FILE_LAYOUT 1
#endif

#ifdef STOCKORA_XLSX_SHEET_FILE_LAYOUT
// A file with no name in the folder (removed once closed), open for reading and writing.
int unnamedFile(const QByteArray &folder)
{
    const QByteArray dir = folder.isEmpty() ? QByteArray("/tmp") : folder;
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    QByteArray name = dir + "/.stockora-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

ssize_t sheetFileRead(void *cookie, char *buf, size_t size)
{
    auto *file = static_cast<XlsxSheetFile *>(cookie);
    for (;;) {
        const ssize_t got = ::read(file->fd, buf, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

ssize_t sheetFileWrite(void *cookie, const char *buf, size_t size)
{
    auto *file = static_cast<XlsxSheetFile *>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(file->fd, buf + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            file->writeFailed = true;
            break;
        }
        done += size_t(put);
    }
    return ssize_t(done);
}

int sheetFileSeek(void *cookie, off64_t *offset, int whence)
{
    auto *file = static_cast<XlsxSheetFile *>(cookie);
    const off64_t at = ::lseek64(file->fd, *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

int sheetFileClose(void *cookie)
{
    auto *file = static_cast<XlsxSheetFile *>(cookie);
    file->closed = true;
    return ::close(file->fd);
}

// Puts a file of ours in place of the sheet's own. False when none could be made: the
// sheet then has no file left open.
bool takeSheetFile(lxw_worksheet *sheet, const QByteArray &folder, std::unique_ptr<XlsxSheetFile> &own)
{
    if (!XlsxStream::closesSheetFile())
        return true;
    FILE *theirs = sheet->optimize_tmpfile;
    if (!theirs || sheet->file != theirs)
        return true; // not the layout checked: the library keeps its own
    auto file = std::make_unique<XlsxSheetFile>();
    file->fd = unnamedFile(folder);
    if (file->fd >= 0) {
        const cookie_io_functions_t io{sheetFileRead, sheetFileWrite, sheetFileSeek, sheetFileClose};
        file->stream = ::fopencookie(file.get(), "w+", io);
        if (!file->stream)
            ::close(file->fd);
    }
    std::fclose(theirs);
    sheet->optimize_tmpfile = sheet->file = file->stream;
    if (!file->stream)
        return false;
    std::setvbuf(file->stream, nullptr, _IOFBF, 1 << 16);
    own = std::move(file);
    return true;
}
#else
bool takeSheetFile(lxw_worksheet *, const QByteArray &, std::unique_ptr<XlsxSheetFile> &)
{
    return true;
}
#endif

} // namespace

bool XlsxStream::closesSheetFile()
{
#ifdef STOCKORA_XLSX_SHEET_FILE_LAYOUT
    return lxw_version_id() == LXW_VERSION_ID;
#else
    return false;
#endif
}

void XlsxStream::releaseSheetFile()
{
    if (sheetFile_ && !sheetFile_->closed)
        std::fclose(sheetFile_->stream);
}

XlsxStream::XlsxStream(const QString &path, const QString &tmpDir)
    : path_(path), tmpDir_(QFile::encodeName(tmpDir))
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpDir_.isEmpty() ? nullptr : tmpDir_.data();
    options.use_zip64 = LXW_FALSE;
    workbook_ = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!workbook_)
        return;
    sheet_ = workbook_add_worksheet(workbook_, nullptr);
    if (!sheet_ || !takeSheetFile(sheet_, tmpDir_, sheetFile_)) {
        lxw_workbook_free(workbook_);
        workbook_ = nullptr;
        return;
    }
    filling_.reserve(cellsPerBlock);
    started_ = true;
    worker_ = std::thread([this] { run(); });
}

XlsxStream::~XlsxStream()
{
    discard();
}

void XlsxStream::number(int row, int col, double value)
{
    add(Cell{row, col, true, value, {}});
}

void XlsxStream::text(int row, int col, std::string utf8)
{
    add(Cell{row, col, false, 0, std::move(utf8)});
}

void XlsxStream::add(Cell cell)
{
    if (!worker_.joinable())
        return;
    filling_.push_back(std::move(cell));
    if (filling_.size() >= cellsPerBlock)
        send();
}

void XlsxStream::send()
{
    if (filling_.empty())
        return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < blocksQueued || done_; });
    queue_.push_back(std::move(filling_));
    filling_ = Block();
    filling_.reserve(cellsPerBlock);
    wake_.notify_one();
}

void XlsxStream::end(End how)
{
    std::lock_guard lock(mutex_);
    if (end_ != End::None)
        return;
    end_ = how;
    if (how == End::Discard)
        queue_.clear();
    wake_.notify_one();
}

bool XlsxStream::finish(const std::function<bool()> &stillWanted)
{
    if (!worker_.joinable())
        return false;
    send();
    end(End::Finish);
    bool wanted = true;
    {
        std::unique_lock lock(mutex_);
        while (!done_) {
            room_.wait_for(lock, std::chrono::milliseconds(30));
            if (!done_ && stillWanted) {
                lock.unlock();
                const bool want = stillWanted();
                lock.lock();
                if (wanted && !want) {
                    wanted = false;
                    drop();
                }
            }
        }
    }
    worker_.join();
    return wanted && !failed_;
}

void XlsxStream::discard()
{
    if (!worker_.joinable())
        return;
    filling_.clear();
    end(End::Discard);
    worker_.join();
}

// With the lock held.
void XlsxStream::drop()
{
    if (assembling_)
        return;
    end_ = End::Discard;
    queue_.clear();
    wake_.notify_one();
}

void XlsxStream::run()
{
    for (;;) {
        Block block;
        End how = End::None;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || end_ != End::None; });
            if (!queue_.empty()) {
                block = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            } else {
                how = end_;
                assembling_ = how == End::Finish;
            }
        }
        if (how == End::None) {
            write(block);
            continue;
        }
        bool failed = false;
        if (how == End::Finish) {
            failed = workbook_close(workbook_) != LXW_NO_ERROR;
            releaseSheetFile();
            failed = failed || (sheetFile_ && sheetFile_->writeFailed)
                     || sheetCellCount(path_) != std::optional<qint64>(cellsTaken_);
        } else {
            lxw_workbook_free(workbook_);
            releaseSheetFile();
        }
        workbook_ = nullptr;
        std::lock_guard lock(mutex_);
        failed_ = failed_ || failed;
        done_ = true;
        room_.notify_all();
        return;
    }
}

void XlsxStream::write(const Block &block)
{
    for (const Cell &cell : block) {
        // An empty text makes no cell.
        if (!cell.isNumber && cell.text.empty())
            continue;
        const lxw_row_t row = static_cast<lxw_row_t>(cell.row);
        const lxw_col_t col = static_cast<lxw_col_t>(cell.col);
        const lxw_error error = cell.isNumber
                                    ? worksheet_write_number(sheet_, row, col, cell.number, nullptr)
                                    : worksheet_write_string(sheet_, row, col, cell.text.c_str(), nullptr);
        // A cell the sheet cannot hold is skipped, as the application would; running
        // out of memory loses the workbook.
        if (error == LXW_NO_ERROR) {
            ++cellsTaken_;
        } else if (error == LXW_ERROR_MEMORY_MALLOC_FAILED) {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
    }
}

} // namespace print
