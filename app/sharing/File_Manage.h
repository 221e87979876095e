#pragma once
// The path bar above the local file browser: one clickable segment per component of the shown path. When
// the path does not fit, the leftmost segments are hidden so that the last ones stay visible.

#include <QWidget>
#include <string>
#include <vector>

class C_FielBox;
class QHBoxLayout;
class QLabel;

class File_Manage : public QWidget {
public:
    // Every segment counts as this wide, whatever its real width.
    static constexpr int kSegmentWidth = 120;

    explicit File_Manage(QWidget* parent);
    ~File_Manage() override;

    // Shows a path (8-bit text) or a place name ("我的电脑", "Varbolinte共享") as segments.
    void set_path(const std::string& path);
    std::string path() const { return path_; }

    const std::vector<C_FielBox*>& segments() const { return segments_; }
    int budget() const { return budget_; }

    // The path's components after the separators are made one "/" ("a\\b//c\\" gives a, b, c); a rooted
    // path starts with the component "/".
    static std::string normalise(const std::string& path);
    static std::vector<std::string> components(const std::string& normalised);

private:
    void fit(std::size_t index);

    int budget_ = 0;
    int used_ = 0;
    std::size_t first_visible_ = 0;
    QWidget* filler_ = nullptr;
    QWidget* left_ = nullptr;
    QWidget* middle_ = nullptr;
    QWidget* right_ = nullptr;
    QLabel* folder_label_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    std::string path_;
    std::vector<C_FielBox*> segments_;
};
