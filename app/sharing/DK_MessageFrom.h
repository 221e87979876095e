#pragma once
// The small dialogs of the file browsers: a name for a new folder or for an item to rename, checked and
// carried out here (on the local disk, or on a friend's machine through the share browser), and a search
// keyword. Names and folders are 8-bit text in the program's code page.

#include "toolkit/DK_From_A.h"

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the name dialog needs of the friend's share browser.
class RemoteFolderOps {
public:
    virtual ~RemoteFolderOps() = default;
    // Whether an entry of the current listing has exactly this name.
    virtual bool listing_has_name(const std::string& name) const = 0;
    // operation 1 new folder, 2 rename; carried out on the friend's machine, not awaited.
    virtual void start_file_work(int operation, const std::string& text, const std::string& folder,
                                 const std::string& old_name) = 0;
};

class DK_MessageFrom : public DK_From_A {
    Q_OBJECT
public:
    enum Mode { kLocalRename = 1, kLocalNewFolder = 2, kRemoteNewFolder = 3, kRemoteRename = 4 };

    // remote: the share browser for modes 3 and 4 (null for the local browser).
    DK_MessageFrom(QWidget* opener, int width, int height, RemoteFolderOps* remote = nullptr);

    void build_content() override;
    void set_mode(int mode, const std::string& name, const std::string& folder);

    int mode() const { return mode_; }
    QLineEdit* edit() const { return edit_; }
    QLabel* prompt() const { return label_; }
    QString title() const { return title_; }

signals:
    void ok_click(DK_MessageFrom*);

public slots:
    void OKclicken();
    void NOTclicked();

private:
    bool refuse_bad_name(const std::string& text);
    void reset_edit();
    void finish();

    QWidget* opener_;
    RemoteFolderOps* remote_;
    QLabel* label_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    int mode_ = kLocalNewFolder;
    std::string name_;
    std::string folder_;
    QString title_;
};

class DK_SearchFile : public DK_From_A {
    Q_OBJECT
public:
    DK_SearchFile(QWidget* opener, int width, int height);

    // The base's content step does nothing here; the opener calls build() right after construction.
    void build_content() override {}
    void build();

    // The keyword as typed (not trimmed), 8-bit.
    std::string keyword() const;
    bool no_subfolders() const;
    QLineEdit* edit() const { return edit_; }
    QCheckBox* check_box() const { return check_; }

signals:
    void ok_click(DK_SearchFile*);

public slots:
    void OKclicken();
    void NOTclicked();

private:
    QLabel* label_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QCheckBox* check_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
