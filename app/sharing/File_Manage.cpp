/*
 * A path bar that shows one segment per path component between two end pictures. set_path
 * normalises and splits the path, keeps the leading segments that still match, replaces the rest,
 * and calls fit() for each in order from the left. fit() hides segments from the left when the
 * width runs out. The two share budget_, used_ and first_visible_, which set_path starts afresh on
 * each call.
 */
#include "sharing/File_Manage.h"

#include "TextSplit.h"
#include "core/localfiles/FileTypeHelper.h"
#include "toolkit/C_FielBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <memory>

namespace {

QWidget* picture_part(const char* picture, QWidget* parent)
{
    auto* part = new QWidget(parent);
    part->setObjectName(QStringLiteral("path_bar_part"));
    part->setAttribute(Qt::WA_StyledBackground);
    // Tying the rule to the object name keeps the picture off the labels and segments placed
    // inside the part.
    part->setStyleSheet(QStringLiteral("#path_bar_part { border-image: url(%1); }").arg(QLatin1String(picture)));
    return part;
}

} // namespace

File_Manage::File_Manage(QWidget* parent)
    : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(0);
    left_ = picture_part(":/wenbenkuang/W_left.png", this);
    middle_ = picture_part(":/wenbenkuang/W_middle.png", this);
    right_ = picture_part(":/wenbenkuang/W_Right.png", this);
    auto* left_box = new QHBoxLayout(left_);
    left_box->setContentsMargins(2, 2, 2, 2);
    folder_label_ = new QLabel(left_);
    folder_label_->setFixedSize(18, 23);
    // The icon is a heap object owned here; the label keeps only the pixmap made from it.
    std::unique_ptr<QIcon> folder(FileTypeHelper().new_icon("word", 2));
    folder_label_->setPixmap(folder->pixmap(16, 16));
    left_box->addWidget(folder_label_, 0, Qt::AlignRight);
    row_ = new QHBoxLayout(middle_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // Takes all the spare width, which keeps the segments packed to the left.
    filler_ = new QWidget(middle_);
    row_->addWidget(filler_, 1);
    grid->addWidget(left_, 0, 0);
    grid->addWidget(middle_, 0, 1);
    grid->addWidget(right_, 0, 2);
    grid->setColumnMinimumWidth(0, 25);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 6);
}

File_Manage::~File_Manage() = default;

// Splits and rejoins with "/" once per separator: the first pass turns "\" into "/", the later
// ones remove doubled and trailing slashes. "C:\a\" becomes "C:/a", and "/home//u" becomes
// "/home/u".
std::string File_Manage::normalise(const std::string& path)
{
    std::string text = path;
    for (const char* separator : {"\\", "//", "/"}) {
        const std::vector<std::string> pieces = split_text(text + separator, separator);
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].empty())
                continue;
            // The test is on the index, not on joined being empty: "/home" splits into an empty
            // piece and "home", and index 1 still gets its "/", so the path stays rooted.
            if (i != 0)
                joined += '/';
            joined += pieces[i];
        }
        text = joined;
    }
    // The root alone keeps its "/".
    if (text.empty() && !path.empty() && path[0] == '/')
        text = "/";
    return text;
}

// "/home/u" gives "/", "home" and "u". An empty path gives one component with an empty name.
std::vector<std::string> File_Manage::components(const std::string& normalised)
{
    std::vector<std::string> pieces = split_text(normalised + "/", "/");
    pieces.pop_back(); // the piece after the appended "/"
    // A rooted path's first component is the root itself, so that its segment opens "/".
    if (!normalised.empty() && normalised[0] == '/') {
        pieces[0] = "/";
        // "/" alone splits into two empty pieces; the first becomes the root and the second is
        // dropped.
        if (pieces.size() > 1 && pieces[1].empty())
            pieces.pop_back();
    }
    return pieces;
}

void File_Manage::set_path(const std::string& path)
{
    // The width is read at the time of the call, so a later resize counts only from the next
    // set_path.
    budget_ = width() - 30;
    path_ = path;
    const std::vector<std::string> parts = components(normalise(path));
    used_ = 0;
    first_visible_ = 0;
    // Taken out so that new segments are appended ahead of it; it goes back in at the end.
    row_->removeWidget(filler_);
    std::string cumulative;
    bool changed = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Grows as "/", "/home", "/home/u"; the test for the root avoids "//home".
        cumulative = i == 0 ? parts[i] : (cumulative == "/" ? "/" : cumulative + "/") + parts[i];
        // Comparing names is enough, since all segments before this one matched too. Going from
        // /home/u to /home/v keeps "/" and "home". show() brings back a segment hidden for an
        // earlier path.
        if (!changed && i < segments_.size() && segments_[i]->name() == parts[i]) {
            segments_[i]->show();
            fit(i);
            continue;
        }
        // Done once, at the first difference. Cutting the vector to i makes the next push_back
        // land at index i, which fit(i) relies on.
        if (!changed) {
            changed = true;
            for (std::size_t j = i; j < segments_.size(); ++j) {
                segments_[j]->close();
                delete segments_[j];
            }
            segments_.resize(i);
            if (first_visible_ > i)
                first_visible_ = i;
        }
        auto* segment = new C_FielBox(middle_, parts[i]);
        segment->set_path(cumulative);
        segments_.push_back(segment);
        row_->addWidget(segment, 0, Qt::AlignLeft);
        segment->show();
        fit(i);
    }
    // Has work only when the new path is a leading part of the old one, as from /home/u to /home.
    for (std::size_t j = parts.size(); j < segments_.size(); ++j) {
        segments_[j]->close();
        delete segments_[j];
    }
    if (segments_.size() > parts.size())
        segments_.resize(parts.size());
    row_->addWidget(filler_, 1);
}

// With a segment width of 80, say, and a budget of 200, two segments fit and use 160. The third
// finds 40 left, so the first is hidden, used_ drops to 80, and the third is shown, making it 160
// again.
void File_Manage::fit(std::size_t index)
{
    if (budget_ - used_ > kSegmentWidth) {
        segments_[index]->show();
        used_ += kSegmentWidth;
        return;
    }
    while (first_visible_ < index) {
        segments_[first_visible_]->hide();
        used_ -= kSegmentWidth;
        ++first_visible_;
        if (budget_ - used_ > kSegmentWidth) {
            segments_[index]->show();
            used_ += kSegmentWidth;
            return;
        }
    }
    // Nothing left to hide: the segment stays visible, uncounted.
}
