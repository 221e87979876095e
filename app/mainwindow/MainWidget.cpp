#include "mainwindow/MainWidget.h"

#include "peer/ManageNetObj.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

MainWidget* main_widget = nullptr;

MainWidget::MainWidget(QWidget* parent, bool autostart)
    : QWidget(parent)
    , autostart_(autostart)
{
    main_widget = this;
}

MainWidget::~MainWidget()
{
    if (main_widget == this)
        main_widget = nullptr;
}

bool MainWidget::init()
{
    net_ = std::make_unique<ManageNetObj>();
    const int result = net_->init();
    if (result != 0 || !net_->is_network_ok()) {
        no_network_ = true;
        if (!autostart_) {
            QMessageBox::question(this, QStringLiteral("提示"),
                                  QStringLiteral("没有检测到网络，Varbolinte即将退出！code--100"), QMessageBox::Ok);
        }
        return false;
    }
    setWindowTitle(QStringLiteral("Varbolinte"));
    resize(850, 600);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Varbolinte"), this), 0, Qt::AlignCenter);
    show();
    return true;
}

void MainWidget::close_and_quit()
{
    close();
    QApplication::quit();
}

void MainWidget::slot_SoftUpdateIsReady(int)
{
}
