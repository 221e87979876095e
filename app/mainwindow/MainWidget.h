#pragma once
// The main window. For now an empty frame that runs the network test; the pages come later.

#include <QWidget>
#include <memory>

class ManageNetObj;

class MainWidget : public QWidget {
    Q_OBJECT
public:
    MainWidget(QWidget* parent, bool autostart);
    ~MainWidget() override;

    // False when no network was found (no_network() then answers true).
    bool init();
    bool no_network() const { return no_network_; }
    void close_and_quit();
    ManageNetObj* get_manage_net_obj() const { return net_.get(); }

public slots:
    void slot_SoftUpdateIsReady(int);

private:
    bool autostart_;
    bool no_network_ = false;
    std::unique_ptr<ManageNetObj> net_;
};

// The process-wide main window, set by its constructor.
extern MainWidget* main_widget;
