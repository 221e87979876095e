/*
 * Checks recursive removal against real files in a temporary directory that each test gets for
 * itself. Paths are built under that directory, the tree is removed, and the disk is then
 * inspected for what went and what stayed. Links and refused deletions get their own tests, the
 * latter through a process-wide hook that is reset after each test.
 */
#include "core/localfiles/FileTreeOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The parent folder must already exist, as opening a file does not create it. A failed assertion
// leaves only this helper, not the calling test.
void make_file(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

class FileTreeOpsTest : public ::testing::Test {
protected:
    // The hook is static and would otherwise carry over into later tests; TearDown runs even when
    // an assertion ended the test early.
    void TearDown() override { FileTreeOps::set_remove_hook({}); }
    QString at(const QString& relative) const { return temp_.path() + "/" + relative; }
    QTemporaryDir temp_;
};

} // namespace

TEST_F(FileTreeOpsTest, MissingFolderCountsAsRemovedAndAnEmptyPathIsNoFolder)
{
    EXPECT_TRUE(FileTreeOps::remove_tree(at("nothing/here")));
    EXPECT_FALSE(FileTreeOps::remove_tree(QString()));
    EXPECT_TRUE(FileTreeOps::remove_file(QString()));
}

TEST_F(FileTreeOpsTest, RemovesAWholeTreeWithHiddenEntries)
{
    ASSERT_TRUE(QDir().mkpath(at("tree/a/.hidden/b")));
    make_file(at("tree/.dot"));
    make_file(at("tree/a/file.txt"));
    make_file(at("tree/a/.hidden/b/deep"));
    EXPECT_TRUE(FileTreeOps::remove_tree(at("tree/")));
    EXPECT_FALSE(QFileInfo::exists(at("tree")));
}

TEST_F(FileTreeOpsTest, ALinkInsideTheTreeIsUnlinkedNeverFollowed)
{
    ASSERT_TRUE(QDir().mkpath(at("outside/keep")));
    make_file(at("outside/keep/precious.txt"));
    make_file(at("outside/alone.txt"));
    ASSERT_TRUE(QDir().mkpath(at("tree/sub")));
    ASSERT_TRUE(QFile::link(at("outside"), at("tree/sub/folder_link")));
    ASSERT_TRUE(QFile::link(at("outside/alone.txt"), at("tree/file_link")));
    // Its target is never created, so removal must handle a link that leads nowhere.
    ASSERT_TRUE(QFile::link(at("gone"), at("tree/dangling")));

    EXPECT_TRUE(FileTreeOps::remove_tree(at("tree")));
    EXPECT_FALSE(QFileInfo::exists(at("tree")));
    EXPECT_TRUE(QFileInfo::exists(at("outside/keep/precious.txt")));
    EXPECT_TRUE(QFileInfo::exists(at("outside/alone.txt")));

    // A link named as the tree itself goes as a link.
    ASSERT_TRUE(QFile::link(at("outside"), at("top_link")));
    EXPECT_TRUE(FileTreeOps::remove_tree(at("top_link")));
    // Asks about the link itself, whereas exists() would follow it to its target.
    EXPECT_FALSE(QFileInfo(at("top_link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(at("outside/keep/precious.txt")));
}

TEST_F(FileTreeOpsTest, WhatResistsStaysTheRestGoesAndTheResultIsFalse)
{
    ASSERT_TRUE(QDir().mkpath(at("tree/locked")));
    ASSERT_TRUE(QDir().mkpath(at("tree/free/inner")));
    make_file(at("tree/locked/readonly.txt"));
    make_file(at("tree/locked/other.txt"));
    make_file(at("tree/free/inner/f.txt"));
    make_file(at("tree/top.txt"));
    // Root removes read-only files anyway: the refusal is injected.
    FileTreeOps::set_remove_hook([](const QString& path, bool) { return !path.endsWith("readonly.txt"); });

    // The hook returns false only for readonly.txt, which keeps locked and tree in place as its
    // parents. Removal still carries on with its sibling other.txt, the free branch and top.txt.
    EXPECT_FALSE(FileTreeOps::remove_tree(at("tree")));
    EXPECT_TRUE(QFileInfo::exists(at("tree/locked/readonly.txt")));
    EXPECT_FALSE(QFileInfo::exists(at("tree/locked/other.txt")));
    EXPECT_FALSE(QFileInfo::exists(at("tree/free")));
    EXPECT_FALSE(QFileInfo::exists(at("tree/top.txt")));
}
