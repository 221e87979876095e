#pragma once
// A data folder of the test's own (settings, avatars) and prompts answered by the test.

#include "core/ProgramShell.h"
#include "core/Prompts.h"
#include "qt/LocalCodePage.h"
#include "qt/ProgramFolders.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The running program as the core helpers see it: a network manager, and the refresh requests they make.
class NetworkShell : public ProgramShell {
public:
    explicit NetworkShell(ManageNetObj* net) : net_(net) { ProgramShell::install(this); }
    ~NetworkShell() override { ProgramShell::install(nullptr); }

    ManageNetObj* network() const override { return net_; }
    void request_data_refresh(int code) override { refreshes.push_back(code); }
    void show_page(int) override {}
    void count_usage(Usage) override {}
    void start_transfer(const VL_File_Transfer_Data&, QPoint) override {}
    void open_user_information(int) override {}
    void show_cursor_message(const QString&) override {}
    void show_busy(const QString&, int) override {}
    void hide_busy() override {}
    QRect available_area() const override { return {}; }
    lbrowse* local_browser() const override { return nullptr; }
    void tray_notice(const QString&, const QString&) override {}

    std::vector<int> refreshes;

private:
    ManageNetObj* net_;
};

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
