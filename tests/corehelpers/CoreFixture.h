#pragma once
// A data folder of the test's own (settings, avatars) and prompts answered by the test.

#include "../support/RecordingShell.h"
#include "core/Prompts.h"
#include "qt/LocalCodePage.h"
#include "qt/ProgramFolders.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        saved_data_folder = data_folder;
        data_folder = home.path() + "/DuvrekData/";
        set_prompt_responder([this](const Prompt& prompt) {
            prompts.push_back(prompt.title.toStdString() + "|" + prompt.text.toStdString());
            return answer;
        });
    }
    void TearDown() override
    {
        set_prompt_responder({});
        data_folder = saved_data_folder;
    }

    static std::string gbk(const std::string& utf8) { return utf8_to_local(utf8); }

    QTemporaryDir home;
    QString saved_data_folder;
    // "title|text" of every box, and what the user answers.
    std::vector<std::string> prompts;
    bool answer = true;
};
