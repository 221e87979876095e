#pragma once
// A throw-away home folder with its data folder, set as the process-wide data_folder for one test.

#include "qt/ProgramFolders.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        data_folder = home_.path() + QStringLiteral("/DuvrekData/");
        ASSERT_TRUE(QDir().mkpath(data_folder));
    }
    void TearDown() override { data_folder.clear(); }

    QString home() const { return home_.path(); }

private:
    QTemporaryDir home_;
};
