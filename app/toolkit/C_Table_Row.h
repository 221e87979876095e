#pragma once
// One row of a C_DKTable, 38 pixels high: a row of cells and, below them, an action strip of buttons that
// opens (the row grows to 75 pixels) when the row is clicked. The row highlights under the mouse, keeps the
// record it shows (a file entry, a transfer record or a print job) and reports clicks to its table.

#include "core/records/PrintQueueModel.h"
#include "core/records/DK_Files.h"
#include "core/records/TransferRecord.h"

#include <QWidget>

class C_DKTable;
class C_Table_Item;
class QGridLayout;
class QHBoxLayout;
class QLabel;

class C_Table_Row : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapsedHeight = 38;
    static constexpr int kExpandedHeight = 75;
    static constexpr int kHoverGrey = 231;

    C_Table_Row(C_DKTable* table, int id);
    ~C_Table_Row() override;

    // Filled by the owner before show_cells() and build_detail_strip(); the row owns what they hold.
    QList<C_Table_Item*>& cells() { return cells_; }
    QList<QWidget*>& actions() { return actions_; }
    void show_cells();
    void build_detail_strip();
    // 1: only the first action shows; 2: all but the first; other values are only stored.
    void set_mode(int mode);
    int mode() const { return mode_; }
    void set_column_width(int column, int width);
    int id() const { return id_; }
    void unselect();

    void set_file(const DK_Files& file) { file_ = file; }
    DK_Files& file() { return file_; }
    void set_transfer(const TransferRecord& record) { transfer_ = record; }
    TransferRecord& transfer() { return transfer_; }
    // The print history's rows keep their own copy of the job, so a list refill cannot change a shown row.
    void set_print_job(const PrintQueueModel& job) { print_job_ = job; }
    PrintQueueModel print_job() const { return print_job_; }

    bool is_selected() const { return selected_; }
    bool is_pressed() const { return pressed_; }
    bool is_enabled_row() const { return enabled_; }
    void set_enabled_row(bool on) { enabled_ = on; }
    int style() const { return style_; }
    C_DKTable* table() const { return table_; }
    QWidget* action_strip() const { return strip_; }

signals:
    void clicked();
    void Dclicked(int);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();
    void double_clicked(int);
    // Name line ("name(sender)"), address and phone of the job's delivery information.
    void signal_show_deliver_info(QString, QString, QString);

public slots:
    // An action button of this row was clicked: the row becomes the table's selected row.
    void slot_thisclick();
    // The delivery picture of a print-history row was clicked.
    void slot_show_deliver_info();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool is_offline_store_house() const;
    void set_normal_background();
    void collapse();

    int mode_ = -100;
    int style_;
    int id_;
    C_DKTable* table_;
    QList<C_Table_Item*> cells_;
    QList<QWidget*> actions_;
    QGridLayout* grid_ = nullptr;
    QHBoxLayout* cells_box_ = nullptr;
    QHBoxLayout* action_box_ = nullptr;
    QWidget* cells_filler_ = nullptr;
    QWidget* action_filler_ = nullptr;
    int expanded_height_ = kExpandedHeight;
    int collapsed_height_ = kCollapsedHeight;
    DK_Files file_;
    TransferRecord transfer_{true};
    PrintQueueModel print_job_;
    QWidget* strip_ = nullptr;
    bool pressed_ = false;
    bool enabled_ = true;
    bool selected_ = false;
};

// One cell: a text label (kind 1, elided to the column width) or a C_IconText (kind 2).
class C_Table_Item : public QWidget {
    Q_OBJECT
public:
    C_Table_Item(C_Table_Row* row, int style);

    // Replaces (and deletes) the previous content. For a label, its current text becomes the full text.
    void set_widget(QWidget* content, int kind);
    QWidget* widget() const { return content_; }
    void set_width(int width);
    // A label's new full text, cut to the column as set_width cuts it.
    void set_text(const QString& text);
    int kind() const { return kind_; }
    QString full_text() const { return text_; }

private:
    void show_text_in(QLabel* label, int width);

    int style_;
    C_Table_Row* row_;
    int kind_ = 1;
    QGridLayout* grid_ = nullptr;
    QWidget* content_ = nullptr;
    QString text_;
    int width_ = 0;
    bool tip_is_ours_ = false; // the label's tip is the cut text's whole, set here
};
