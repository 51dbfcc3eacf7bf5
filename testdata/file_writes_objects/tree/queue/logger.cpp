// A log whose stream member is opened in the constructor's list.
#include <fstream>
#include <string>

namespace nv {

class QueueLog {
public:
    explicit QueueLog(const std::string &Path) : out_(Path, std::ios::app) {}
    void Line(const std::string &Text) { out_ << Text << '\n'; }

private:
    std::ofstream out_;
};

void log_line(const std::string &Path, const std::string &Text) {
    QueueLog(Path).Line(Text);
}

} // namespace nv
