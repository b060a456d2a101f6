#include "print/xlsx_stream.h"

#include "print/sheet_cells.h"

#include <QFile>

#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>

namespace print {
namespace {

constexpr size_t cellsPerBlock = 4096;
// Blocks waiting for the worker; the window's thread waits when there are more.
constexpr size_t blocksQueued = 16;

// The library frees a workbook without closing the temporary file that holds the rows
// of its constant-memory sheet, and has no call that closes it: the rows would keep
// their room on the disk until the program ends. The file is closed through the
// sheet's own field, which the library's header shows but does not offer for use; so
// only with the version checked, 1.1.4, whose free leaves that field as it is, and
// only when the library run is the one built against. With another version the file
// stays open, as the library leaves it.
#if LXW_VERSION_ID == 114
#define STOCKORA_XLSX_SHEET_FILE_LAYOUT 1
#endif

void closeSheetFile([[maybe_unused]] lxw_worksheet *sheet)
{
#ifdef STOCKORA_XLSX_SHEET_FILE_LAYOUT
    if (!XlsxStream::closesDroppedSheetFile() || !sheet->optimize_tmpfile)
        return;
    std::fclose(sheet->optimize_tmpfile);
    sheet->optimize_tmpfile = nullptr;
#endif
}

} // namespace

bool XlsxStream::closesDroppedSheetFile()
{
#ifdef STOCKORA_XLSX_SHEET_FILE_LAYOUT
    return lxw_version_id() == LXW_VERSION_ID;
#else
    return false;
#endif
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
    if (!sheet_) {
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
            failed = workbook_close(workbook_) != LXW_NO_ERROR
                     || sheetCellCount(path_) != std::optional<qint64>(cellsTaken_);
        } else {
            closeSheetFile(sheet_);
            lxw_workbook_free(workbook_);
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
