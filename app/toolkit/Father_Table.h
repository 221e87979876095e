#pragma once
// The base of the scrolling lists whose rows are rebuilt from data gathered off the GUI thread (friends,
// shares, printer verification, sync folders). A refresh has two halves: a fill gathers plain data on a worker
// thread, and a 500 ms timer on the GUI thread rebuilds the rows once when fills have arrived since the last
// tick, however many arrived.
//
// The worker never sees the table: a fill is a job that returns plain data, which reaches the table on the
// GUI thread through take_fill(). A table deleted while a fill runs just never receives that fill.

#include <QMutex>
#include <QWidget>
#include <any>
#include <functional>
#include <memory>
#include <mutex>

class Father_Table_Row;
class QGridLayout;
class QScrollArea;
class QVBoxLayout;

class Father_Table : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 500;

    // The gathering half of a fill: runs on a worker thread, must not touch widgets or the table, and returns
    // the data the rows are built from (any copyable value the subclass's take_fill understands).
    using FillJob = std::function<std::any()>;

    explicit Father_Table(QWidget* parent = nullptr);
    ~Father_Table() override;

    // Starts a worker that runs fill(argument)'s job and returns at once. Fills may overlap; one that
    // started earlier than the last taken one is dropped, so old data never replaces newer data.
    void start_fill(int argument);

    // Deletes every row, empties the list, forgets the current row and takes the filler out of the box.
    void clear_rows();

    QList<Father_Table_Row*>& rows() { return rows_; }
    bool is_filling() const { return is_filling_; }
    // How many fills start_fill began in the table's life.
    unsigned long long fills_started() const { return fills_started_; }
    bool fill_pending() const { return fill_pending_; }
    // Fills whose data has not reached the table yet (the worker still runs, or its data waits for the GUI
    // thread), for tests and for a caller that wants to know the table is idle.
    int fills_running() const;
    // Of those, the ones whose worker has ended and handed its data over.
    int fills_arriving() const;
    int timer_id() const { return timer_id_; }

    Father_Table_Row* current_row() const { return current_row_; }
    void set_current_row(Father_Table_Row* row) { current_row_ = row; }
    Father_Table_Row* second_current_row() const { return second_current_row_; }
    void set_second_current_row(Father_Table_Row* row) { second_current_row_ = row; }
    int data_stamp() const { return data_stamp_; }
    void set_data_stamp(int stamp) { data_stamp_ = stamp; }

    QScrollArea* scroll_area() const { return scroll_; }
    QWidget* inner_widget() const { return inner_; }
    QVBoxLayout* rows_box() const { return rows_box_; }
    QWidget* filler() const { return filler_; }
    QMutex& rows_lock() { return rows_lock_; }
    std::mutex& refresh_lock() { return refresh_lock_; }

protected:
    // GUI thread: the job a refresh with this argument runs on the worker.
    virtual FillJob fill(int argument) = 0;
    // GUI thread: keeps a finished fill's data for the next rebuild.
    virtual void take_fill(std::any data) = 0;
    // GUI thread, from the timer, with the refresh lock held and is_filling set: clears the rows and builds
    // one row per item of the kept data, appending each to rows() and rows_box(), then adds the filler.
    virtual void show_rows() = 0;

    void timerEvent(QTimerEvent* event) override;

private:
    struct FillLink;
    void receive_fill(unsigned long long serial, std::any data);

    QGridLayout* grid_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* inner_ = nullptr;
    QVBoxLayout* rows_box_ = nullptr;
    QWidget* filler_ = nullptr;
    bool is_filling_ = false;
    QList<Father_Table_Row*> rows_;
    QMutex rows_lock_;
    Father_Table_Row* current_row_ = nullptr;
    Father_Table_Row* second_current_row_ = nullptr;
    int data_stamp_ = -1;
    int timer_id_ = 0;
    bool fill_pending_ = true;
    std::mutex refresh_lock_;
    std::shared_ptr<FillLink> link_;
    unsigned long long fills_started_ = 0;
    unsigned long long newest_taken_ = 0;
};

// A row of a Father_Table: hover, press and click signals, one selected row per table, and no reaction to
// the mouse while the table rebuilds its rows or while the row is disabled.
class Father_Table_Row : public QWidget {
    Q_OBJECT
public:
    explicit Father_Table_Row(Father_Table* table);

    // A selected row becomes unselected and runs its own leave handling, which restores its normal look.
    void unselect();
    void unselect_others();

    bool is_pressed() const { return pressed_; }
    bool is_selected() const { return selected_; }
    bool is_enabled_row() const { return enabled_; }
    void set_enabled_row(bool on) { enabled_ = on; }
    Father_Table* table() const { return table_; }

signals:
    void clicked();
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    bool ignores_mouse() const;

    bool pressed_ = false;
    bool enabled_ = true;
    bool selected_ = false;
    Father_Table* table_;
};
