#pragma once
// The table with resizable columns: a 25-pixel header of column cells, each with a 3-pixel drag handle on its
// right edge, above a vertically scrolling list of rows (C_Table_Row). Header and rows scroll sideways as one
// block. The table holds only widgets: its owner builds the columns once and refills the rows on every
// refresh (clear_rows, append to rows(), show_rows, connect_rows). When the owner enables drops, files
// dropped from elsewhere arrive as one list of local paths.

#include <QStringList>
#include <QWidget>

class C_Box_Change;
class C_DKTableHead;
class C_Table_Row;
class QGridLayout;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

class C_DKTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFlatGrey = 248;

    // style 0: the picture look; any other value: the flat look.
    C_DKTable(QWidget* owner, int style);
    ~C_DKTable() override;

    C_DKTableHead* head() const { return head_; }
    QList<C_Table_Row*>& rows() { return rows_; }
    // Lays out every row of rows() in order, then the filler.
    void show_rows();
    // Connects the header cells' width changes and applies their widths at once; connects every row's click
    // and double click. Each call adds the connections again.
    void connect_rows();
    void clear_rows();
    // Lays out, connects and shows the rows of rows() from index first on, after those already shown (a long
    // table is built a part at a time). The rows shown before are laid out once per call, not once per row.
    void append_rows(int first);
    // The first row whose id is the selected id, or null.
    C_Table_Row* selected_row() const;
    void set_mark(bool on) { mark_ = on; }
    bool mark() const { return mark_; }
    int style() const { return style_; }
    int selected_id() const { return selected_id_; }
    QWidget* owner() const { return owner_; }
    QScrollArea* rows_scroll_area() const { return rows_scroll_; }
    QWidget* rows_widget() const { return rows_widget_; }

signals:
    void Sinal_moveFile(QString);
    void Sinal_moveFilelist(QStringList);
    void signa_doubleclick(C_Table_Row*);
    void signa_rowclick(C_Table_Row*);

public slots:
    void slot_signalchangewidth(int column, int width);
    void slot_clickIDrow(int id);
    void slot_doubleclick(int id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int style_;
    QWidget* owner_;
    bool mark_ = true;
    QGridLayout* outer_grid_ = nullptr;
    QScrollArea* outer_scroll_ = nullptr;
    QWidget* container_ = nullptr;
    QGridLayout* inner_grid_ = nullptr;
    QVBoxLayout* rows_box_ = nullptr;
    C_DKTableHead* head_ = nullptr;
    QGridLayout* rows_grid_ = nullptr;
    QScrollArea* rows_scroll_ = nullptr;
    QWidget* rows_widget_ = nullptr;
    QWidget* filler_ = nullptr;
    QList<C_Table_Row*> rows_;
    int selected_id_ = 0;
};

class C_DKTableHead : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 120;
    static constexpr int kMinWidth = 80;

    C_DKTableHead(C_DKTable* table, int style);
    ~C_DKTableHead() override;

    bool has_columns() const { return has_columns_; }
    void set_has_columns(bool on) { has_columns_ = on; }
    // One 120-pixel cell per title, then the filler. Owners check has_columns() first.
    void set_columns(const QStringList& titles);
    // Ignored for an index without a cell; a width below 80 becomes 80.
    void set_column_width(int index, int width);
    void add_cell(C_Box_Change* cell);
    void add_filler();
    const QList<C_Box_Change*>& cells() const { return cells_; }
    const QStringList& titles() const { return titles_; }
    C_DKTable* table() const { return table_; }

private:
    C_DKTable* table_;
    QHBoxLayout* box_ = nullptr;
    QList<C_Box_Change*> cells_;
    QWidget* filler_ = nullptr;
    bool has_columns_ = false;
    int style_;
    QStringList titles_;
};

class c_Move_Box;

class C_Box_Change : public QWidget {
    Q_OBJECT
public:
    C_Box_Change(C_DKTableHead* head, int index, int style);

    void set_text(const QString& title);
    QString text() const;
    int index() const { return index_; }
    // The only way a column's width changes: fixes it and reports it.
    void set_width(int width);
    c_Move_Box* handle() const { return handle_; }

signals:
    void signalchangewidth(int, int);

private:
    int style_;
    int index_;
    class QLabel* title_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QHBoxLayout* handle_box_ = nullptr;
    c_Move_Box* handle_ = nullptr;
    C_DKTableHead* head_;
};

// The 3-pixel handle on a column cell's right edge that resizes the column by dragging.
class c_Move_Box : public QWidget {
    Q_OBJECT
public:
    c_Move_Box(C_Box_Change* cell, int style);
    bool is_dragging() const { return dragging_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int style_;
    C_Box_Change* cell_;
    int last_x_ = 0;
    bool dragging_ = false;
};
