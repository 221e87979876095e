// Every widget of the toolkit on one window, in the states a person wants to look at. Pictures come from the
// program's resources; where one is still missing, a drawn stand-in shows the frames instead.
#include "qt/GbkCodec.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_FielBox.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Name_Edit.h"
#include "toolkit/C_Schedule.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/C_GundongMessage.h"
#include "toolkit/C_Icon_Button.h"
#include "toolkit/C_Icon_Label_A.h"
#include "toolkit/C_Londing.h"
#include "toolkit/C_TBar.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/C_TextButton_A.h"
#include "toolkit/C_showMessage.h"
#include "toolkit/DK_From_A.h"
#include "toolkit/DK_MoveBox.h"
#include "toolkit/My_button.h"
#include "toolkit/My_button_Style_A.h"
#include "toolkit/SyncFolder_ViewTable_ItemRow_Mask.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {

QPixmap picture_or_stand_in(const QString& resource, int frames, QSize frame_size)
{
    QPixmap picture(resource);
    if (!picture.isNull())
        return picture;
    QPixmap strip(frame_size.width() * frames, frame_size.height());
    QPainter painter(&strip);
    const QColor shades[] = {QColor(70, 130, 180), QColor(100, 170, 220), QColor(30, 80, 130)};
    for (int i = 0; i < frames; ++i) {
        const QRect frame(i * frame_size.width(), 0, frame_size.width(), frame_size.height());
        // The fill covers every pixel of the frame, which matters because a new QPixmap starts
        // with undefined content. From the fourth frame on the shades repeat.
        painter.fillRect(frame, shades[i % 3]);
        painter.setPen(Qt::white);
        painter.drawText(frame, Qt::AlignCenter, QString::number(i + 1));
    }
    return strip;
}

My_button* strip_button(int frames, const QString& resource, int shown, QWidget* parent)
{
    auto* button = new My_button(frames, parent);
    button->set_image(picture_or_stand_in(resource, frames, QSize(30, 30)));
    button->show_frame(shown);
    return button;
}

QGroupBox* group(const QString& title, QLayout* layout)
{
    auto* box = new QGroupBox(title);
    // setLayout makes the box the owner of the layout and the parent of the widgets in it. That is
    // why the callers can create most of their widgets with a null parent and need not delete
    // them.
    box->setLayout(layout);
    return box;
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet("color:#666; font-size:11px;");
    return label;
}

class SampleDialog : public DK_From_A {
public:
    SampleDialog()
        : DK_From_A(320, 220)
    {
        // A virtual call made while the base constructor runs cannot reach this override, so the
        // call has to stand in this constructor.
        build_content();
    }
    void build_content() override
    {
        auto* layout = new QVBoxLayout;
        layout->addWidget(new QLabel("DK_From_A: 框架对话框内容区"));
        auto* stage = new QLabel;
        stage->setFixedSize(200, 120);
        stage->setStyleSheet("background:#ddd;");
        // The crop box is a child of the stage and not part of a layout, so its place is set by
        // hand. Its bounds repeat the stage's 200 x 120; at (40, 20) with a size of 80 x 80 it
        // ends at x = 120 and y = 100, inside them. Change the stage's size and the bounds
        // together.
        auto* crop = new DK_MoveBox(stage);
        crop->set_bounds(200, 120);
        crop->setGeometry(40, 20, 80, 80);
        crop->set_frame_size(80, 80);
        layout->addWidget(stage);
        layout->addWidget(caption("DK_MoveBox 裁剪框"));
        content->setLayout(layout);
    }
};

// A transfer list as its page builds it: columns once, then rows of an icon-text cell, text cells and a
// progress bar, the first row clicked open on its action strip, the third under the mouse.
C_DKTable* sample_table()
{
    auto* table = new C_DKTable(nullptr, 0);
    table->head()->set_has_columns(true);
    table->head()->set_columns({"文件名", "大小", "进度", "状态"});
    // The four widths add up to 170 + 80 + 165 + 80 = 495, which fits the fixed table width of 540
    // set at the end.
    table->head()->set_column_width(0, 170);
    table->head()->set_column_width(1, 80);
    table->head()->set_column_width(2, 165);
    table->head()->set_column_width(3, 80);
    struct Item {
        const char* name;
        const char* size;
        const char* icon;
        // Passed to the progress bar unchanged. The waiting item has -1, outside the range of a
        // percentage, so that this case is on view too.
        int percent;
        const char* state;
    } items[] = {
        {"项目计划书 2024.docx", "1.2MB", ":/images/unknow_file_icon.png", 72, "正在下载"},
        {"家庭照片", "356MB", ":/images/sys_shared.png", 100, "已完成"},
        {"安装包 Varbolinte_3.3.8.1.zip", "48MB", ":/images/sys_drive.png", 35, "正在上传"},
        {"会议记录.txt", "12KB", ":/images/unknow_file_icon.png", 3, "已暂停"},
        {"备份仓库", "2.1GB", ":/images/sys_warehouse.png", -1, "等待中"},
    };
    // Row ids start at 1 while the table's row list counts from 0: the row with id 1 is
    // rows().at(0).
    int id = 1;
    for (const Item& item : items) {
        auto* row = new C_Table_Row(table, id++);
        auto* name_cell = new C_Table_Item(row, table->style());
        auto* name = new C_IconText(nullptr, 1);
        name->set_name(item.name);
        name->set_icon_file(item.icon);
        name_cell->set_widget(name, 2);
        auto* size_cell = new C_Table_Item(row, table->style());
        size_cell->set_widget(new QLabel(item.size), 1);
        auto* progress_cell = new C_Table_Item(row, table->style());
        auto* bar = new C_Schedule;
        bar->set_value(item.percent);
        progress_cell->set_widget(bar, 3);
        auto* state_cell = new C_Table_Item(row, table->style());
        state_cell->set_widget(new QLabel(item.state), 1);
        // The cells go in by the order of the head's columns: name, size, progress, state.
        // Swapping two of them would put a value under the wrong heading.
        row->cells() << name_cell << size_cell << progress_cell << state_cell;
        row->show_cells();
        auto* open = new C_Table_Button(row);
        auto* remove = new C_Table_Button(row);
        remove->set_text("删除");
        remove->set_icon(":/images/sys_table_item_button_img_delete.png");
        auto* pause = new C_Table_Button(row);
        pause->set_text("暂停");
        pause->set_icon(":/images/sys_table_item_button_img_suspend.png");
        // This list, not the order of creation, puts pause between open and remove. It is filled
        // before the detail strip is built.
        row->actions() << open << pause << remove;
        row->build_detail_strip();
        table->rows().append(row);
    }
    table->show_rows();
    // Comes after the loop, when all five rows are in the table's list, and before the events
    // below, which are meant to act on connected rows.
    table->connect_rows();
    // A click is a press followed by a release at the same point; the release reports no button as
    // held. sendEvent delivers at once and does not take ownership, so events on the stack are
    // fine.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table->rows().at(0), &press);
    QCoreApplication::sendEvent(table->rows().at(0), &release);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(table->rows().at(2), &enter);
    table->setFixedSize(540, 262);
    return table;
}

// The browser's path bar: the root, a folder under the mouse and one with its menu open.
QHBoxLayout* sample_path_bar()
{
    auto* bar = new QHBoxLayout;
    bar->setSpacing(0);
    const char* names[] = {"我的电脑", "文档", "照片 2024"};
    const int states[] = {1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        // The literals are UTF-8 and the segment is given GBK bytes, hence the way through
        // QString.
        auto* segment = new C_FielBox(nullptr, to_gbk(QString::fromUtf8(names[i])));
        segment->set_index(i);
        segment->set_state(states[i]);
        bar->addWidget(segment);
    }
    bar->addStretch();
    return bar;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the first widget or pixmap. The window is declared after it and is
    // therefore destroyed before it.
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Varbolinte toolkit gallery");
    auto* columns = new QHBoxLayout(&window);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    // Image buttons: frames 1, 2, 3 of one strip, badges, toggles.
    auto* buttons = new QGridLayout;
    const QString strip = ":/images/sys_btn_back_a.png";
    for (int frame = 1; frame <= 3; ++frame) {
        // Row 0 of the grid holds the buttons and row 1 their captions; frames 1 to 3 land in
        // columns 0 to 2.
        buttons->addWidget(strip_button(3, strip, frame, nullptr), 0, frame - 1, Qt::AlignCenter);
        buttons->addWidget(caption(QString("frame %1").arg(frame)), 1, frame - 1, Qt::AlignCenter);
    }
    // The first free column after the three frames. The five badges take columns 3 to 7 and the
    // two toggles 8 and 9.
    int column = 3;
    // Each pair is a number and whether it is drawn inline. The inline ones have one, two and
    // three digits, the circles one and three.
    for (auto badge : {std::make_pair(5, true), std::make_pair(42, true), std::make_pair(100, true),
                       std::make_pair(5, false), std::make_pair(250, false)}) {
        // Inline badges are white digits: shown on a drawn dark frame so they can be seen.
        My_button* button = strip_button(3, QString(), 1, nullptr);
        button->set_badge(badge.first, badge.second);
        buttons->addWidget(button, 0, column, Qt::AlignCenter);
        // The column moves on only here, after the button above has used it, so button and caption
        // stay one above the other.
        buttons->addWidget(caption(QString("%1 %2").arg(badge.first).arg(badge.second ? "inline" : "circle")), 1,
                           column++, Qt::AlignCenter);
    }
    for (int state : {2, 3}) {
        auto* toggle = new My_button_Style_A(3);
        toggle->set_image(picture_or_stand_in(strip, 3, QSize(30, 30)));
        toggle->set_state(state);
        buttons->addWidget(toggle, 0, column, Qt::AlignCenter);
        buttons->addWidget(caption(QString("Style_A %1").arg(state)), 1, column++, Qt::AlignCenter);
    }
    left->addWidget(group("My_button / My_button_Style_A", buttons));

    auto* others = new QHBoxLayout;
    auto* with_caption = new C_Button_Text(nullptr, 2, ":/images/sys_btn_refresh.png", "刷新", 1);
    if (with_caption->picture_button()->strip().isNull())
        with_caption->picture_button()->set_image(picture_or_stand_in("", 2, QSize(30, 30)));
    others->addWidget(with_caption);
    others->addWidget(new C_Icon_Button("安全设置"));
    auto* entry = new C_Icon_Label_A("个人信息", nullptr, 1);
    auto* selected = new C_Icon_Label_A("修改密码", nullptr, 2);
    selected->select();
    entry->setFixedWidth(125);
    selected->setFixedWidth(125);
    others->addWidget(entry);
    others->addWidget(selected);
    left->addWidget(group("C_Button_Text / C_Icon_Button / C_Icon_Label_A", others));

    // Tabs and link-style text buttons.
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    const char* names[] = {"待打印", "已打印", "打印中"};
    for (int i = 0; i < 3; ++i) {
        auto* tab = new C_TBar;
        tab->setFixedSize(90, 30);
        tab->set_text(names[i]);
        // Set before the state, because the picture is picked when the state is set and the
        // selected leftmost tab has one of its own.
        tab->set_position(i);
        tab->set_state(i == 0 ? 2 : 0);
        tabs->addWidget(tab);
    }
    tabs->addSpacing(20);
    auto* link = new C_TextButton;
    link->set_text("刷新");
    auto* hovered = new C_TextButton;
    hovered->set_text("注册帐号");
    // No leave event follows, so the link stays underlined until the real mouse passes over it.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(hovered, &enter);
    auto* plain = new C_TextButton_A;
    plain->set_text("忘记密码");
    tabs->addWidget(link);
    tabs->addSpacing(10);
    tabs->addWidget(hovered);
    tabs->addSpacing(10);
    tabs->addWidget(plain);
    tabs->addStretch();
    left->addWidget(group("C_TBar / C_TextButton (悬停) / C_TextButton_A", tabs));

    // Notice bar with three sample notices.
    auto* notices = new QVBoxLayout;
    auto* bar = new C_GundongMessage(nullptr);
    bar->load_notices(QString("{\"status\":true,\"desc\":\"\",\"data\":["
                              "{\"id\":1,\"title\":\"新版本 3.3.8.1 已发布\",\"adUrl\":\"http://127.0.0.1/\"},"
                              "{\"id\":2,\"title\":\"共享打印机使用说明\",\"adUrl\":\"http://127.0.0.1/\"},"
                              "{\"id\":3,\"title\":\"文件仓库开放申请\",\"adUrl\":\"http://127.0.0.1/\"}]}")
                          .toUtf8());
    notices->addWidget(bar);
    left->addWidget(group("C_GundongMessage", notices));

    // Toasts, embedded here instead of floating above the mouse: a confirmation and an information.
    auto* toast_row = new QHBoxLayout;
    for (const auto& [kind, text] : {std::pair(C_showMessage::Kind::Confirmation, "共享成功"),
                                     std::pair(C_showMessage::Kind::Information, "打印机：打印机连接失败")}) {
        auto* toast = new C_showMessage(nullptr, kind);
        // Replaces the tooltip flag the toast starts with; with that flag it would remain a
        // separate window instead of taking its place in the row.
        toast->setWindowFlags(Qt::Widget);
        toast->show_text(text);
        // At its end the fade hides the toast, so without the stop the sample would be gone after
        // three seconds.
        if (toast->fade_animation() != nullptr)
            toast->fade_animation()->stop();
        toast_row->addWidget(toast);
    }
    toast_row->addStretch();
    left->addWidget(group("C_showMessage", toast_row));
    // Column table with rows, cells, action strips and progress bars.
    left->addWidget(group("C_DKTable / C_Table_Row / C_IconText / C_Schedule / C_Table_Button", [] {
        // The lambda is called on the spot and returns a layout, because group takes a layout and
        // not a widget.
        auto* l = new QVBoxLayout;
        l->addWidget(sample_table());
        return l;
    }()));
    left->addStretch();

    // Framed dialog, embedded.
    auto* dialog = new SampleDialog;
    // Drops the dialog's own window flags so that it can sit inside the group box.
    dialog->setWindowFlags(Qt::Widget);
    dialog->set_title("示例");
    right->addWidget(group("DK_From_A / QDialogtopbar_A", [&] {
        auto* l = new QVBoxLayout;
        l->addWidget(dialog);
        return l;
    }()));

    // Loading panel over a page, and a busy row mask.
    auto* page = new QWidget;
    page->setFixedSize(320, 150);
    page->setStyleSheet("background:#f4f4f4;");
    auto* loading = new C_Londing(page);
    // The panel lies over the page without a layout, so it repeats the page's size of 320 x 150
    // and does not follow a change of it.
    loading->setGeometry(0, 0, 320, 150);
    // Kind 0 ignores the text passed in: it shows the fixed fetching message and the cancel
    // button.
    loading->set_message("", 0);
    // A new panel is explicitly hidden and would stay so when the window appears.
    loading->show();
    auto* row = new QLabel("  同步文件夹  D:/文档");
    row->setFixedSize(320, 38);
    row->setStyleSheet("background:#fff;");
    auto* mask = new SyncFolder_ViewTable_ItemRow_Mask(row);
    auto* row_stack = new QGridLayout;
    row_stack->addWidget(row, 0, 0);
    // Row and mask share one grid cell, so they overlap; the mask is added second and lies on top.
    row_stack->addWidget(mask, 0, 0);
    // The spinner does not exist before start, so without this call the mask would have nothing
    // turning.
    mask->start();
    auto* panels = new QVBoxLayout;
    panels->addWidget(page);
    panels->addLayout(row_stack);
    right->addWidget(group("C_Londing / SyncFolder_ViewTable_ItemRow_Mask", panels));
    // The browser's path bar and the name editor.
    right->addWidget(group("C_FielBox (普通 / 悬停 / 菜单打开)", sample_path_bar()));
    auto* editors = new QHBoxLayout;
    auto* shown = new C_Name_Edit(nullptr);
    shown->set_name("办公室打印机");
    auto* editing = new C_Name_Edit(nullptr);
    editing->set_name("前台打印机");
    editors->addWidget(shown);
    editors->addSpacing(20);
    editors->addWidget(editing);
    editors->addStretch();
    right->addWidget(group("C_Name_Edit (显示 / 编辑)", editors));
    right->addStretch();

    // Showing the window runs the layouts, so the name label has its final size when editing
    // starts below.
    window.show();
    // The editor sizes its line edit from the shown label.
    editing->slot_start_edit();
    return app.exec();
}
