/*
 * Stacks the path bar, the button bar and the browser in three grid rows and connects the buttons
 * straight to the browser's slots. Calls in the other direction come through the BrowserPanel
 * overrides, so a layout set in the browser can be shown on the buttons. The constructor also
 * registers an opener that outlives it, and the destructor has to take that back.
 */
#include "sharing/LocalFilePage.h"

#include "core/ProgramShell.h"
#include "sharing/File_Manage.h"
#include "toolkit/BrowserHook.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>

LocalFilePage::LocalFilePage(ProgramShell* shell, QWidget* parent, ManageNetObj* net)
    : QWidget(parent)
{
    // A manager passed in wins over the shell's; with neither, net stays null and goes on to the
    // browser as null.
    if (net == nullptr && shell != nullptr)
        net = shell->network();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    path_bar_ = new File_Manage(this);
    grid->addWidget(path_bar_, 0, 0);
    grid->setRowMinimumHeight(0, 30);

    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(2);
    const char* const texts[6] = {"图标", "详细信息", "列表", "回到首页", "返回", "刷新"};
    // The three layouts are one choice: exactly one of their buttons shows pressed.
    auto* layouts = new QButtonGroup(this);
    layouts->setExclusive(true);
    for (int i = 0; i < 6; ++i) {
        buttons_[i] = new QToolButton(bar);
        buttons_[i]->setText(QString::fromUtf8(texts[i]));
        buttons_[i]->setCheckable(i < 3);
        buttons_[i]->setAutoRaise(true);
        // Ids run one ahead of the array: index 0 to 2 gets id 1 to 3, the values of kIcons to
        // kList.
        if (i < 3)
            layouts->addButton(buttons_[i], i + 1);
        row->addWidget(buttons_[i]);
    }
    row->addStretch(1);
    grid->addWidget(bar, 1, 0);
    grid->setRowMinimumHeight(1, 25);

    // The path bar and all six buttons exist by now, so a panel call made by the browser from here
    // on finds them.
    browser_ = new lbrowse(shell, this, net);
    grid->addWidget(browser_, 2, 0);
    grid->setRowStretch(2, 1);
    browser_->build_layout();
    browser_->setIcon();
    connect(button(kIcons), &QToolButton::clicked, browser_, &lbrowse::setIcon);
    connect(button(kTable), &QToolButton::clicked, browser_, &lbrowse::setTabel);
    connect(button(kList), &QToolButton::clicked, browser_, &lbrowse::setList);
    connect(button(kHome), &QToolButton::clicked, browser_, &lbrowse::home);
    connect(button(kBack), &QToolButton::clicked, browser_, &lbrowse::back);
    connect(button(kRefresh), &QToolButton::clicked, browser_, [this] { browser_->m_refresh(); });

    lbrowse* browser = browser_;
    set_browser_opener([browser](const std::string& path) { browser->go_to_path(path); });
}

// The opener holds a bare browser pointer. This body runs before QWidget deletes the child
// widgets, so the opener is gone before the browser is.
LocalFilePage::~LocalFilePage() { set_browser_opener({}); }

// Takes a Button value from 1 to 6, unchecked: kRefresh, 6, reads buttons_[5].
QToolButton* LocalFilePage::button(int which) const { return buttons_[which - 1]; }

void LocalFilePage::show_customize_menus(bool hide)
{
    button(kHome)->setVisible(!hide);
    button(kBack)->setVisible(!hide);
}

// Setting the check from code emits no clicked signal, so the browser's layout slot is not called
// again. A mode outside 1 to 3 is stored but leaves the buttons as they are.
void LocalFilePage::set_view_state(int mode)
{
    view_state_ = mode;
    // The group keeps one pressed: checking the shown layout's button releases the others.
    if (mode >= kIcons && mode <= kList)
        button(mode)->setChecked(true);
}
