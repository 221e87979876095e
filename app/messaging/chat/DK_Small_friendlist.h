#pragma once
// The small popup near the tray that lists the windows held hidden with unread messages: picture, title and
// count of unread lines; clicking a row shows that window. The manager decides when it shows and hides.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <list>
#include <mutex>

class Chitchat_Manage;
class DK_Chitchat_From;
class Father_Chat_From;
class QGridLayout;
class QLabel;
class QVBoxLayout;

class DK_Small_Friend_Row : public QWidget {
    Q_OBJECT
public:
    explicit DK_Small_Friend_Row(QWidget* parent = nullptr);
    ~DK_Small_Friend_Row() override;

    void set_avatar(const QPixmap& picture);
    void set_name(const QString& text);
    void set_count(int count);
    QString name_text() const;
    QString count_text() const;

    int kind = 0;
    DK_Chitchat_From* chat_window = nullptr;
    Father_Chat_From* discussion_window = nullptr;

signals:
    void select_clicked(DK_Small_Friend_Row* row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* picture_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
};

class DK_Small_friendlist : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 201;
    static constexpr int kRowHeight = 30;
    static constexpr int kFrameHeight = 60;

    explicit DK_Small_friendlist(Chitchat_Manage* manager);
    ~DK_Small_friendlist() override;

    void set_screen_width(int width) { screen_width_ = width; }
    void set_screen_height(int height) { screen_height_ = height; }
    // Takes a fresh copy of the manager's unread entries; the rows follow on the next timer tick.
    void refresh();
    bool place_and_show();
    bool hide_unless_hovered();
    // The timer's work: rebuilds the rows when the entries changed. True when it rebuilt.
    bool rebuild_if_stale();

    const std::list<DK_Small_Friend_Row*>& rows() const { return rows_; }
    int rebuilds() const { return rebuilds_; }

public slots:
    void slot_select_row(DK_Small_Friend_Row* row);

protected:
    void timerEvent(QTimerEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Entry {
        QPixmap picture;
        QString title;
        int count = 0;
        int kind = 0;
        DK_Chitchat_From* chat_window = nullptr;
        Father_Chat_From* discussion_window = nullptr;
    };

    Chitchat_Manage* manager_;
    int screen_width_ = 0;
    int screen_height_ = 0;
    bool hovered_ = false;
    bool rows_stale_ = false;
    std::list<Entry> entries_;
    std::mutex popup_lock_;
    std::list<DK_Small_Friend_Row*> rows_;
    QVBoxLayout* rows_layout_ = nullptr;
    int timer_id_ = 0;
    int rebuilds_ = 0;
};
