#pragma once
// The footer's 500 by 26 notice bar: fetches the notice list from the web API once, shows the first notice and,
// when there are several, rolls to the next one every 10 seconds; clicking a notice opens its address.

#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class My_button;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class C_GundongMessage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxNotices = 20;
    static constexpr int kRestMs = 10000;
    static constexpr int kStepMs = 100;
    static constexpr int kSteps = 12;
    // A longer reply is not a notice list; the request gives up after this long without data.
    static constexpr qint64 kMaxReplyBytes = 1 << 20;
    static constexpr int kTransferTimeoutMs = 15000;

    struct Notice {
        std::string title; // GBK, at most 1024 bytes
        QString link;
    };

    // Created without a parent: the owner lays it out. The arrow button calls the owner's openURL() slot.
    // The request goes to address (the web API's notice list unless a caller gives another).
    explicit C_GundongMessage(QObject* owner, const QUrl& address = notice_address());

    static QUrl notice_address();
    // The notices of a reply, at most kMaxNotices. A body that is not a JSON object, or whose "data" is not
    // an array, gives none; an item that is not an object or has no text "title" is skipped; an "adUrl"
    // that is missing or not text is an empty link.
    static std::vector<Notice> parse_notices(const QByteArray& body);
    // Only web addresses are opened: a server must not make the program open local files or programs.
    static bool is_openable_link(const QString& link);

    // Replaces the shown notices by those of a reply body and starts rolling when there are several.
    void load_notices(const QByteArray& body);
    // One tick of the roll: the end of the rest, or one step of the move.
    void roll_tick();

    using LinkOpener = std::function<void(const QUrl&)>;
    void set_link_opener(LinkOpener opener) { opener_ = std::move(opener); }

    int notice_count() const { return static_cast<int>(notices_.size()); }
    int step() const { return step_; }
    int current_index() const { return current_; }
    int next_index() const { return next_; }
    bool is_rolling() const;
    // Milliseconds until the next roll tick.
    int next_tick_ms() const;
    My_button* arrow_button() const { return arrow_; }
    My_button* item(int position) const;
    QString link(int position) const;
    QString shown_text(int position) const;

signals:
    void signa_move();

public slots:
    void slot_move();
    void slot_click(long position);
    void finishedSlot(QNetworkReply* reply);

private:
    My_button* arrow_ = nullptr;
    std::vector<Notice> notices_;
    std::vector<My_button*> items_;
    int step_ = 0;
    int current_ = 0;
    int next_ = 1;
    bool moving_ = false;
    QTimer* roll_timer_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    LinkOpener opener_;
};
