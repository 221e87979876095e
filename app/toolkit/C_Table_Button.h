#pragma once
// A small picture button of a row's action strip: rounded caps, a 16-pixel icon and a caption ("打开" with an
// open icon until the owner sets others). A click first makes its row the table's selected row, so the
// owner's slot finds the row with C_DKTable::selected_row().

#include <QWidget>

class C_Table_Row;
class QGridLayout;
class QLabel;

class C_Table_Button : public QWidget {
    Q_OBJECT
public:
    explicit C_Table_Button(C_Table_Row* row);

    void set_text(const QString& text);
    QString text() const;
    void set_icon(const QString& picture_path);
    void set_id(int id) { id_ = id; }
    int id() const { return id_; }
    void set_enabled_button(bool on) { enabled_ = on; }
    bool is_pressed() const { return pressed_; }

signals:
    void clicked();
    void Dclicked(int);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int id_ = 0;
    QWidget* left_ = nullptr;
    QWidget* middle_ = nullptr;
    QWidget* right_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QGridLayout* middle_grid_ = nullptr;
    QWidget* icon_area_ = nullptr;
    QLabel* text_label_ = nullptr;
    C_Table_Row* row_;
    bool pressed_ = false;
    bool enabled_ = true;
};
