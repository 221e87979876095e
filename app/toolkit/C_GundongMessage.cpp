/*
 * Runs a rolling notice bar from one network request to the clicks on its entries. The constructor
 * sends the request; finishedSlot passes a good reply to load_notices, which turns it into
 * notices_ and one button per notice in items_. The two lists share their positions, so an index
 * into one is valid in the other once loading ends. A single-shot timer then drives roll_tick,
 * which counts step_ and emits signa_move so that slot_move places the two moving buttons.
 */
#include "toolkit/C_GundongMessage.h"
#include "toolkit/DesktopOpen.h"

#include "core/ProgramStatics.h"
#include "core/services/WebJson.h"
#include "qt/GbkCodec.h"
#include "toolkit/My_button.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace {

constexpr std::size_t kTitleBytes = 1024;
constexpr int kLinkChars = 1024;

// The longest prefix of UTF-8 text of at most max_bytes that ends between characters.
std::string utf8_prefix(const std::string& text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back: with a limit of 1024 and a three-byte character
    // at 1022 to 1024, the cut ends at 1022.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

QString shown_text_of(const std::string& title_gbk)
{
    return QStringLiteral("<font color='#114375' style=' font-weight:600; font-size:12px; '>")
        + from_gbk(title_gbk) + QStringLiteral("</font>");
}

} // namespace

C_GundongMessage::C_GundongMessage(QObject* owner, const QUrl& address)
    : QWidget(nullptr)
{
    setFixedSize(500, 26);
    arrow_ = new My_button(1, this);
    arrow_->set_image_file(QStringLiteral(":/images/botton_right_but.png"));
    // Its place and size even while the picture is missing.
    arrow_->setFixedSize(22, 16);
    arrow_->move(0, 4);
    // The owner is known only as a QObject, so the slot is looked up by name; without openURL()
    // the arrow stays unconnected.
    if (owner != nullptr && owner->metaObject()->indexOfSlot("openURL()") >= 0)
        connect(arrow_, SIGNAL(clicked()), owner, SLOT(openURL()));

    roll_timer_ = new QTimer(this);
    roll_timer_->setSingleShot(true);
    connect(roll_timer_, &QTimer::timeout, this, &C_GundongMessage::roll_tick);
    connect(this, &C_GundongMessage::signa_move, this, &C_GundongMessage::slot_move);
    // window() is evaluated at the click, when the owner has placed the bar in its window; here it
    // would still return the bar itself.
    opener_ = [this](const QUrl& url) { open_with_desktop(url, window()); };

    network_ = new QNetworkAccessManager(this);
    connect(network_, &QNetworkAccessManager::finished, this, &C_GundongMessage::finishedSlot);
    QNetworkRequest request(address);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    // An abort ends the request with an error, so finishedSlot drops an oversized reply. With the
    // reply as context, the connection ends when the reply is deleted.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxReplyBytes)
            reply->abort();
    });
}

QUrl C_GundongMessage::notice_address()
{
    // The base ends with "/".
    return QUrl(QString::fromStdString(web_base_address) + QStringLiteral("SoftAd/getAdList"));
}

std::vector<C_GundongMessage::Notice> C_GundongMessage::parse_notices(const QByteArray& body)
{
    std::vector<Notice> notices;
    const WebJson json(body);
    const Json::Value& data = WebJson::array_of(json.root(), "data");
    // Skipped items do not use up the limit: it counts the notices kept, not the items read.
    for (Json::ArrayIndex i = 0; i < data.size() && notices.size() < kMaxNotices; ++i) {
        const Json::Value& item = data[i];
        if (!item.isObject())
            continue;
        if (!WebJson::member(item, "title").isString())
            continue;
        std::string text = WebJson::utf8_of(item, "title");
        // Keeps the text before the first NUL; without one, find gives npos and the whole text
        // stays.
        text = text.substr(0, text.find('\0'));
        Notice notice;
        // The limit applies to the UTF-8 text and again to the conversion. Chinese characters of
        // three UTF-8 bytes and two GBK bytes meet the first cut: 341 fit, which makes 682 bytes
        // of GBK.
        notice.title = to_gbk_bounded(QString::fromStdString(utf8_prefix(text, kTitleBytes)), kTitleBytes);
        notice.link = WebJson::text_of(item, "adUrl");
        notices.push_back(std::move(notice));
    }
    return notices;
}

bool C_GundongMessage::is_openable_link(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void C_GundongMessage::finishedSlot(QNetworkReply* reply)
{
    // Scheduled before the error test so that both ways out free the reply, and deferred because
    // its finished signal is still being delivered.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return;
    load_notices(reply->read(kMaxReplyBytes));
}

void C_GundongMessage::load_notices(const QByteArray& body)
{
    // The roll stops and its state is reset before the buttons go, so no tick meets a
    // half-replaced list.
    roll_timer_->stop();
    moving_ = false;
    for (My_button* item : items_)
        delete item;
    items_.clear();
    notices_ = parse_notices(body);
    step_ = 0;
    for (std::size_t i = 0; i < notices_.size(); ++i) {
        auto* item = new My_button(-2, this);
        // The id is the position in notices_, the index slot_click expects.
        item->set_id(static_cast<long>(i));
        item->setFixedSize(470, 20);
        item->setTextFormat(Qt::RichText);
        item->setText(shown_text_of(notices_[i].title));
        // The first button fills y 3 to 23 of the 26 pixel bar; the others wait above it, with
        // their lower edge at -3.
        item->move(25, i == 0 ? 3 : -23);
        item->show();
        connect(item, &My_button::Dclicked, this, &C_GundongMessage::slot_click);
        items_.push_back(item);
    }
    current_ = 0;
    next_ = 1;
    if (notices_.size() > 1)
        roll_timer_->start(kRestMs);
}

bool C_GundongMessage::is_rolling() const
{
    // True in the rest as well as in the move, as the timer runs in both.
    return roll_timer_->isActive();
}

int C_GundongMessage::next_tick_ms() const
{
    // The whole interval last set, 10000 in the rest or 100 in the move, not what is left of it.
    return roll_timer_->interval();
}

void C_GundongMessage::roll_tick()
{
    const int count = notice_count();
    if (count < 2)
        return;
    // The tick that ends the rest moves nothing; twelve step ticks follow, so a move takes about
    // 1.2 seconds.
    if (!moving_) {
        moving_ = true;
        roll_timer_->start(kStepMs);
        return;
    }
    ++step_;
    // slot_move reads step_, current_ and next_, so it must run before the last step resets them.
    emit signa_move();
    if (step_ >= kSteps) {
        step_ = 0;
        current_ = next_;
        next_ = (current_ + 1) % count;
        moving_ = false;
        roll_timer_->start(kRestMs);
    } else {
        roll_timer_->start(kStepMs);
    }
}

void C_GundongMessage::slot_move()
{
    const int count = notice_count();
    if (count < 2 || current_ >= count || next_ >= count)
        return;
    const int s = step_;
    // Both buttons move down 2 pixels a step. At step 1 the next one is at -19, showing one pixel
    // row; at step 12 it rests at 3 and the old one is at 27, below the bar.
    items_[static_cast<std::size_t>(next_)]->setGeometry(25, 2 * s - 21, 470, 20);
    items_[static_cast<std::size_t>(current_)]->setGeometry(25, 2 * s + 3, 470, 20);
}

void C_GundongMessage::slot_click(long position)
{
    if (position < 0 || position >= notice_count())
        return;
    const QString link = notices_[static_cast<std::size_t>(position)].link.left(kLinkChars);
    if (!is_openable_link(link) || !opener_)
        return;
    opener_(QUrl(link));
}

My_button* C_GundongMessage::item(int position) const
{
    if (position < 0 || position >= notice_count())
        return nullptr;
    return items_[static_cast<std::size_t>(position)];
}

QString C_GundongMessage::link(int position) const
{
    if (position < 0 || position >= notice_count())
        return QString();
    return notices_[static_cast<std::size_t>(position)].link;
}

QString C_GundongMessage::shown_text(int position) const
{
    if (position < 0 || position >= notice_count())
        return QString();
    return shown_text_of(notices_[static_cast<std::size_t>(position)].title);
}
