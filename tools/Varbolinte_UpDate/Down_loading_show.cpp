/*
 * Builds a small picture-shaped window that shows a download's progress and closes from its own
 * button. One number passed to set_percent drives both the label and the bar, while the button's
 * clicked signal leads to slot_showover, which ends in QWidget::close. The fades at both ends
 * depend on fades_visible, which asks the X server once whether a compositing manager runs. The
 * mouse handlers share the offset taken at the press, which holds until the release.
 */
#include "Down_loading_show.h"

#include "DK_Schedule.h"
#include "My_button.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <cstdlib>
#include <dlfcn.h>

namespace {

QString percent_text(int n)
{
    return QStringLiteral("<font color='#22350f' style=' font-weight:600; font-size:12px; '>") + QString::number(n)
        + QStringLiteral("%</font>");
}

// The X11 rule: a compositing manager owns the selection "_NET_WM_CM_S<screen>". libxcb is looked up at run
// time: Qt's xcb platform has it loaded whenever this can be true.
bool compositor_on_x11()
{
    // Any other platform, Wayland among them, gives false, so the window opens and closes there
    // without fades.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // RTLD_NOLOAD gives a handle only if the library is already in the process, but still takes a
    // reference, hence the dlclose on each later way out.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!xcb)
        return false;
    using Connect = void* (*)(const char*, int*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    int screen = 0;
    // This is a connection of its own, apart from Qt's. It fills in the default screen of the
    // display: ":0.1" gives 1, so the selection asked for below is "_NET_WM_CM_S1".
    void* connection = connect && disconnect ? connect(nullptr, &screen) : nullptr;
    if (!connection) {
        ::dlclose(xcb);
        return false;
    }
    // These structs stand in for the xcb headers and must keep their layout: the leading fields
    // take 1 + 1 + 2 + 4 bytes, so atom and owner both sit at byte 8.
    struct AtomCookie { unsigned int sequence; };
    struct AtomReply { unsigned char type, pad0; unsigned short sequence; unsigned int length; unsigned int atom; };
    struct OwnerCookie { unsigned int sequence; };
    struct OwnerReply { unsigned char type, pad0; unsigned short sequence; unsigned int length; unsigned int owner; };
    using InternAtom = AtomCookie (*)(void*, unsigned char, unsigned short, const char*);
    using InternReply = AtomReply* (*)(void*, AtomCookie, void**);
    using GetOwner = OwnerCookie (*)(void*, unsigned int);
    using OwnerReplyFn = OwnerReply* (*)(void*, OwnerCookie, void**);
    const auto intern = reinterpret_cast<InternAtom>(::dlsym(xcb, "xcb_intern_atom"));
    const auto intern_reply = reinterpret_cast<InternReply>(::dlsym(xcb, "xcb_intern_atom_reply"));
    const auto get_owner = reinterpret_cast<GetOwner>(::dlsym(xcb, "xcb_get_selection_owner"));
    const auto owner_reply = reinterpret_cast<OwnerReplyFn>(::dlsym(xcb, "xcb_get_selection_owner_reply"));
    bool running = false;
    if (intern && intern_reply && get_owner && owner_reply) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        // The 0 lets the server create an atom it does not know yet; such a selection simply has
        // no owner. Replies are malloc'ed by xcb and belong to the caller, hence std::free.
        AtomReply* atom = intern_reply(connection, intern(connection, 0, static_cast<unsigned short>(name.size()),
                                                          name.constData()), nullptr);
        if (atom) {
            OwnerReply* owner = owner_reply(connection, get_owner(connection, atom->atom), nullptr);
            running = owner && owner->owner != 0;
            std::free(owner);
            std::free(atom);
        }
    }
    disconnect(connection);
    ::dlclose(xcb);
    return running;
}

} // namespace

bool Down_loading_show::fades_visible()
{
    // Asked once per run: a compositing manager started or stopped later does not change the
    // answer, so opening and closing agree.
    static const bool visible = compositor_on_x11();
    return visible;
}

Down_loading_show::Down_loading_show(QWidget* parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    setWindowTitle(QStringLiteral("正在下载更新"));
    setFixedSize(409, 147);
    const QPixmap background(QStringLiteral(":/images/sys_downloading.png"));
    if (!background.isNull()) {
        // The mask cuts the window to the picture's opaque part; outside it nothing is drawn and
        // no click is taken.
        setMask(background.mask());
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, QBrush(background));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    if (fades_visible()) {
        // Set before the window is first shown, so it does not flash at full opacity ahead of the
        // animation.
        setWindowOpacity(0.0);
        auto* fade_in = new QPropertyAnimation(this, "windowOpacity", this);
        fade_in->setDuration(1000);
        fade_in->setStartValue(0.0);
        fade_in->setEndValue(1.0);
        fade_in->start(QAbstractAnimation::DeleteWhenStopped);
    }

    percent_ = new QLabel(this);
    percent_->setGeometry(240, 89, 200, 16);
    percent_->setText(percent_text(0));

    schedule_ = new DK_Schedule(this, 373, 11);
    schedule_->move(8, 117);

    close_ = new My_button(3, this);
    close_->set_pixmap(QPixmap(QStringLiteral(":/images/sys_back_ht.png")));
    close_->move(361, 0);
    close_->setToolTip(QStringLiteral("关闭"));
    connect(close_, &My_button::clicked, this, &Down_loading_show::slot_showover);

    // A window without a parent opens whole in the middle of the screen it is on.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // With a 1920x1080 area at the origin the centres are (959, 539) and (204, 73), so the
        // window goes to (755, 466).
        move(area.center() - rect().center());
    }
}

void Down_loading_show::set_percent(int n)
{
    percent_->setText(percent_text(n));
    schedule_->set_value(n);
}

void Down_loading_show::slot_showover()
{
    if (closing_)
        return;
    // Never set back: further clicks during the fade return early instead of starting a second
    // animation.
    closing_ = true;
    if (!fades_visible()) {
        close();
        return;
    }
    auto* fade_out = new QPropertyAnimation(this, "windowOpacity", this);
    fade_out->setDuration(500);
    fade_out->setStartValue(1.0);
    fade_out->setEndValue(0.0);
    // The window stays open until the fade has run its 500 ms; only then does it close.
    connect(fade_out, &QPropertyAnimation::finished, this, &QWidget::close);
    fade_out->start(QAbstractAnimation::DeleteWhenStopped);
}

void Down_loading_show::mousePressEvent(QMouseEvent* event)
{
    window_at_press_ = pos();
    cursor_at_press_ = event->globalPos();
    // The offset keeps the grabbed point under the cursor: window at (400, 250) and cursor at
    // (500, 300) give (100, 50), so a cursor at (520, 310) puts the window at (420, 260).
    offset_at_press_ = cursor_at_press_ - window_at_press_;
    dragging_ = true;
}

void Down_loading_show::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_)
        move(event->globalPos() - offset_at_press_);
}

void Down_loading_show::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    dragging_ = false;
    // A window dropped above the top edge is pulled back to y 0, which keeps the close button
    // within reach.
    if (y() < 0)
        move(x(), 0);
}
