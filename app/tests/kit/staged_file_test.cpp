/*
 * Checks kit::StagedFile, which writes under a hidden name beside its target and replaces the
 * target only on commit. A good commit leaves just the target holding the new bytes, and a failed
 * rename removes the staged file. After cancel the staged file is deleted at once, and deleted
 * again if a writer recreates it before commit or destruction.
 */
#include "kit/staged_file.h"

#include "file_bytes.h"
#include "temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Hidden and system files are listed too, so a leftover dot-named staged file would show; sorting
// by name keeps the comparison stable.
QStringList filesIn(const stockora::test::TempDir &dir)
{
    return QDir(QString::fromStdString(dir.path().string()))
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void writeFile(const QString &name, const std::string &bytes)
{
    stockora::test::writeFile(name.toStdString(), bytes);
}

std::string readFile(const QString &name)
{
    return stockora::test::readFile(name.toStdString());
}

TEST(StagedFile, CommittedTheFileTakesTheTargetsNameAndNothingElseIsLeft)
{
    stockora::test::TempDir dir;
    const QString target = QString::fromStdString(dir.file("list.xls"));
    writeFile(target, "old");
    kit::StagedFile staged(target);
    ASSERT_TRUE(staged.create());
    // The staged file sits beside the target with a leading dot, and the target keeps its old
    // bytes until commit.
    EXPECT_TRUE(QFileInfo(staged.path()).fileName().startsWith(QLatin1Char('.')));
    writeFile(staged.path(), "new");
    EXPECT_EQ(readFile(target), "old");
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("list.xls")});
}

TEST(StagedFile, AFailedRenameLeavesNoStagedFile)
{
    stockora::test::TempDir dir;
    // A folder that holds a file cannot be replaced by a file.
    const QString target = QString::fromStdString(dir.file("list.xls"));
    // The target becomes a folder holding one file, so the rename inside commit fails.
    ASSERT_TRUE(QDir().mkpath(target));
    writeFile(target + QStringLiteral("/inside"), "kept");
    kit::StagedFile staged(target);
    ASSERT_TRUE(staged.create());
    writeFile(staged.path(), "new");
    EXPECT_FALSE(staged.commit());
    // After the failed commit path() is empty and no staged file remains beside the folder, whose
    // contents are untouched.
    EXPECT_TRUE(staged.path().isEmpty());
    EXPECT_TRUE(filesIn(dir).isEmpty()) << filesIn(dir).join(' ').toStdString();
    EXPECT_EQ(readFile(target + QStringLiteral("/inside")), "kept");
}

TEST(StagedFile, OnceCancelledNothingIsRenamedAndTheStagedFileGoesAtOnce)
{
    stockora::test::TempDir dir;
    const QString target = QString::fromStdString(dir.file("list.xls"));
    writeFile(target, "old");
    {
        kit::StagedFile staged(target);
        ASSERT_TRUE(staged.create());
        const QString path = staged.path();
        writeFile(path, "half");
        staged.cancel();
        EXPECT_TRUE(staged.cancelled());
        EXPECT_FALSE(QFileInfo::exists(path));
        // A writer still at work makes it again under its name.
        writeFile(path, "more");
        // Commit after cancel returns false and deletes the recreated file instead of renaming it
        // over the target, which keeps "old".
        EXPECT_FALSE(staged.commit());
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(readFile(target), "old");
    }
    {
        kit::StagedFile staged(target);
        ASSERT_TRUE(staged.create());
        const QString path = staged.path();
        staged.cancel();
        writeFile(path, "more");
    } // dropped uncommitted: the file made again goes too
    EXPECT_EQ(filesIn(dir), QStringList{QStringLiteral("list.xls")});
    EXPECT_EQ(readFile(target), "old");
}

} // namespace
