#pragma once
// Work that a widget needs only once it is on screen, run at its first show: the pictures of a page are
// decoded when the page is first opened, so that the pages that are not shown cost nothing at start-up.

#include <QEvent>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

class OnFirstShow : public QObject {
public:
    // Runs work at the widget's first show (at once when it is shown already). The watcher is the widget's
    // child and goes after it has run.
    static void run(QWidget* widget, std::function<void()> work)
    {
        if (widget->isVisible()) {
            work();
            return;
        }
        widget->installEventFilter(new OnFirstShow(widget, std::move(work)));
    }

    // A style sheet that names pictures, given at the first show.
    static void style_sheet(QWidget* widget, const QString& sheet)
    {
        run(widget, [widget, sheet] { widget->setStyleSheet(sheet); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent() && work_) {
            watched->removeEventFilter(this);
            const std::function<void()> work = std::move(work_);
            work_ = nullptr;
            work();
            deleteLater();
        }
        return false;
    }

private:
    OnFirstShow(QWidget* widget, std::function<void()> work)
        : QObject(widget)
        , work_(std::move(work))
    {
    }

    std::function<void()> work_;
};
