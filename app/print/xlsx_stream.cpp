#include "print/xlsx_stream.h"

#include <QFile>

#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>

namespace print {
namespace {

constexpr size_t cellsPerBlock = 4096;
// Blocks waiting for the worker; the window's thread waits when there are more.
constexpr size_t blocksQueued = 16;

} // namespace

XlsxStream::XlsxStream(const QString &path, const QString &tmpDir)
    : tmpDir_(QFile::encodeName(tmpDir))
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

bool XlsxStream::finish(const std::function<void()> &whileWaiting)
{
    if (!worker_.joinable())
        return false;
    send();
    end(End::Finish);
    {
        std::unique_lock lock(mutex_);
        while (!done_) {
            room_.wait_for(lock, std::chrono::milliseconds(30));
            if (!done_ && whileWaiting) {
                lock.unlock();
                whileWaiting();
                lock.lock();
            }
        }
    }
    worker_.join();
    return !failed_;
}

void XlsxStream::discard()
{
    if (!worker_.joinable())
        return;
    filling_.clear();
    end(End::Discard);
    worker_.join();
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
            }
        }
        if (how == End::None) {
            write(block);
            continue;
        }
        bool failed = false;
        if (how == End::Finish) {
            failed = workbook_close(workbook_) != LXW_NO_ERROR;
        } else {
            // Freeing a workbook leaves its sheet's temporary file open, holding the
            // rows written so far on the disk until the program ends.
            if (sheet_->optimize_tmpfile) {
                std::fclose(sheet_->optimize_tmpfile);
                sheet_->optimize_tmpfile = nullptr;
            }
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
        const lxw_row_t row = static_cast<lxw_row_t>(cell.row);
        const lxw_col_t col = static_cast<lxw_col_t>(cell.col);
        const lxw_error error = cell.isNumber
                                    ? worksheet_write_number(sheet_, row, col, cell.number, nullptr)
                                    : worksheet_write_string(sheet_, row, col, cell.text.c_str(), nullptr);
        // A cell the sheet cannot hold is skipped, as the application would; running
        // out of memory loses the workbook.
        if (error == LXW_ERROR_MEMORY_MALLOC_FAILED) {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
    }
}

} // namespace print
