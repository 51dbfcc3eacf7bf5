// TnvTools: starting programs, processes, services, shell functions, file types, shut-down.
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvPaths.h"
#include "platform/nvProcess.h"
#include "platform/nvRegistryStore.h"
#include "system/nvToolsEvo2.h"

#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace nv {

namespace {

namespace reg = platform::registry;

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string base_name(const std::string &path) {
    return path.substr(
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
}

// The program and arguments for Filename and a Windows-style parameter line. The command
// interpreter's "/c X ..." form runs X itself, so command files written for it still run.
platform::SpawnRequest make_request(const String &Filename, const String &Params,
                                    const String &WorkDirectory) {
    platform::SpawnRequest req;
    req.program = StringToUtf8(Filename);
    req.args = platform::split_command_line(StringToUtf8(Params));
    req.work_dir = StringToUtf8(WorkDirectory);
    const std::string base = base_name(req.program);
    if ((iequals_ascii(base, "cmd.exe") || iequals_ascii(base, "cmd")) && !req.args.empty() &&
        (iequals_ascii(req.args[0], "/c") || iequals_ascii(req.args[0], "/k")) &&
        req.args.size() >= 2) {
        req.program = req.args[1];
        req.args.erase(req.args.begin(), req.args.begin() + 2);
    }
    return req;
}

bool has_desktop() {
    return !platform::env_var("DISPLAY").empty() || !platform::env_var("WAYLAND_DISPLAY").empty();
}

// Whether a program name or path names an executable file.
bool is_executable(const std::string &file) {
    if (file.find('/') != std::string::npos)
        return ::access(file.c_str(), X_OK) == 0;
    const std::string path = platform::env_var("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        if (::access((dir + "/" + file).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Reaps a child that nobody waits for, so it does not linger as a zombie.
void reap_later(pid_t pid) {
    std::thread([pid] { platform::wait_process(pid); }).detach();
}

// Whether a process matches a program file name (already upper-cased by upper).
template <typename Upper>
bool matches(const platform::ProcessEntry &p, const String &wanted, Upper upper) {
    return upper(Utf8ToString(p.name)) == wanted || upper(Utf8ToString(p.exe_path)) == wanted;
}

String file_part(const String &path) {
    const auto pos = path.find_last_of(u"/\\");
    return pos == String::npos ? path : path.substr(pos + 1);
}

// systemd's ActiveState as the service manager's state number.
uint32_t state_number(const std::string &active) {
    if (active == "active" || active == "reloading")
        return 4;
    if (active == "inactive" || active == "failed")
        return 1;
    if (active == "activating")
        return 2;
    if (active == "deactivating")
        return 3;
    return 0;
}

// The state of a unit on this machine; 0 when systemd does not know it or is not there.
uint32_t local_service_state(const String &Service) {
    const std::string name = StringToUtf8(Trim(Service));
    if (name.empty())
        return 0;
    int code = -1, err = 0;
    std::string out;
    if (!platform::run_process_output(
            {"systemctl", {"show", "--property=LoadState,ActiveState", "--", name}, {}}, code, out,
            err) ||
        code != 0)
        return 0;
    std::string load, active;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("LoadState=", 0) == 0)
            load = line.substr(10);
        else if (line.rfind("ActiveState=", 0) == 0)
            active = line.substr(12);
    }
    if (load != "loaded")
        return 0;
    return state_number(active);
}

bool change_service(const String &Service, const char *verb, uint32_t wanted) {
    if (local_service_state(Service) == 0)
        return false;
    int code = -1, err = 0;
    std::string ignored;
    if (!platform::run_process_output(
            {"systemctl", {verb, "--no-ask-password", "--", StringToUtf8(Trim(Service))}, {}}, code,
            ignored, err))
        return false;
    uint32_t state = 0;
    for (int i = 0; i < 120; ++i) {
        state = local_service_state(Service);
        if (state == 0 || state == wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return state == wanted;
}

// A Windows priority class as a nice value (only lowering is possible without privileges).
int nice_for_priority(uint32_t priority) {
    if (priority & 0x40) // idle
        return 19;
    if (priority & 0x4000) // below normal
        return 10;
    return 0;
}

std::string desktop_quote(const std::string &arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out.push_back('\\');
        out.push_back(c == '\n' ? ' ' : c);
    }
    return out + "\"";
}

std::string one_line(const String &s) {
    std::string out = StringToUtf8(s);
    for (char &c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

} // namespace

bool TnvTools::ExecAndWait(const String &Filename, const String &Params, uint16_t /*WindowState*/,
                           uint32_t &ExitCode, const String &WorkDirectory) {
    ExitCode = 0;
    int code = 0, err = 0;
    if (!platform::run_process(make_request(Filename, Params, WorkDirectory), code, err))
        return false;
    ExitCode = static_cast<uint32_t>(code);
    return true;
}

bool TnvTools::ExecAndWait(const String &Filename, const String &Params, const uint16_t WindowState,
                           const String &WorkDirectory) {
    uint32_t code = 0;
    return ExecAndWait(Filename, Params, WindowState, code, WorkDirectory);
}

bool TnvTools::ExecProcess(const String &Filename, const String &Params,
                           const uint16_t /*WindowState*/, const String &WorkDirectory) {
    int err = 0;
    const pid_t pid = platform::spawn_process(make_request(Filename, Params, WorkDirectory), err);
    if (pid < 0)
        return false;
    reap_later(pid);
    return true;
}

bool TnvTools::ExecProcess(const String &Filename, const String &Params, uint32_t Priority,
                           uint16_t /*WindowState*/, uint32_t &ProcessHandle,
                           const String &WorkDirectory) {
    ProcessHandle = 0;
    int err = 0;
    const pid_t pid = platform::spawn_process(make_request(Filename, Params, WorkDirectory), err);
    if (pid < 0)
        return false;
    if (const int n = nice_for_priority(Priority))
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), n);
    ProcessHandle = static_cast<uint32_t>(pid);
    return true;
}

bool TnvTools::ExecProcess(const String &CmdLine, const uint16_t /*WindowState*/) {
    auto args = platform::split_command_line(StringToUtf8(CmdLine));
    if (args.empty())
        return false;
    platform::SpawnRequest req;
    req.program = args.front();
    req.args.assign(args.begin() + 1, args.end());
    int err = 0;
    const pid_t pid = platform::spawn_process(req, err);
    if (pid < 0)
        return false;
    reap_later(pid);
    return true;
}

bool TnvTools::ShellExecute(const String &ShellCommand, const uint16_t /*ShowCmd*/,
                            const bool IsUrl, const bool Check) {
    const String cmd = Trim(ShellCommand);
    if (cmd.empty())
        return false;
    String file = cmd, params;
    const auto blank = cmd.find(u' ');
    if (Check && blank != String::npos) {
        file = cmd.substr(0, blank);
        params = cmd.substr(blank + 1);
    }
    if (IsUrl) {
        params.clear();
        const String lower = LowerCaseW(file);
        if (lower.find(u"http://") == String::npos && lower.find(u"https://") == String::npos)
            throw Exception(std::string_view("invalid url"));
    }
    const std::string file8 = StringToUtf8(file);
    int err = 0;
    pid_t pid = -1;
    if (!IsUrl && is_executable(file8)) {
        platform::SpawnRequest req{file8, platform::split_command_line(StringToUtf8(params)), {}};
        pid = platform::spawn_process(req, err);
    } else if (has_desktop()) {
        pid = platform::spawn_process({"xdg-open", {file8}, {}}, err);
    }
    if (pid < 0)
        return false;
    reap_later(pid);
    return true;
}

bool TnvTools::ShowFileInExplorer(const String &FileName) {
    if (!has_desktop())
        return false;
    const String folder = FileName.substr(0, FileName.find_last_of(u"/\\") + 1);
    int err = 0;
    const pid_t pid = platform::spawn_process(
        {"xdg-open", {StringToUtf8(folder.empty() ? u"." : folder)}, {}}, err);
    if (pid < 0)
        return false;
    reap_later(pid);
    return true;
}

bool TnvTools::KillProcess(const String &ExeFileName) {
    try {
        const String wanted = AnsiUpperAscii(file_part(ExeFileName));
        bool result = false;
        for (const auto &p : platform::list_processes())
            if (matches(p, wanted, [](const String &s) { return AnsiUpperAscii(s); }))
                result = platform::terminate_process(p.pid, true);
        return result;
    } catch (const std::exception &) {
        // An unreadable process table kills nothing: False.
        return false;
    }
}

bool TnvTools::KillProcess(uint32_t ProcessHandle) {
    if (ProcessHandle == 0)
        return false;
    const auto pid = static_cast<pid_t>(ProcessHandle);
    if (!platform::terminate_process(pid, true))
        return false;
    int code = 0;
    platform::wait_process_for(pid, 1000, code); // reap it when it is our own child
    return true;
}

bool TnvTools::ProcessExists(const String &ExeFileName) {
    try {
        const String wanted = UpperCaseW(file_part(ExeFileName));
        for (const auto &p : platform::list_processes())
            if (matches(p, wanted, [](const String &s) { return UpperCaseW(s); }))
                return true;
        return false;
    } catch (const std::exception &) {
        // An unreadable process table shows no process: False.
        return false;
    }
}

bool TnvTools::ProcessExists(uint32_t PID) {
    return PID != 0 && platform::process_exists(static_cast<pid_t>(PID));
}

bool TnvTools::ProcessExists(uint32_t PID, const String &ExeFileName) {
    if (PID == 0)
        return false;
    const String wanted = UpperCaseW(file_part(ExeFileName));
    for (const auto &p : platform::list_processes())
        if (p.pid == static_cast<pid_t>(PID))
            return matches(p, wanted, [](const String &s) { return UpperCaseW(s); });
    return false;
}

bool TnvTools::RemoteCloseApplication(const String & /*WindowCaption*/) {
    return false;
}

uint32_t TnvTools::GetProcessMemoryUsage(uint32_t ProcessId) {
    return static_cast<uint32_t>(platform::process_resident_bytes(static_cast<pid_t>(ProcessId)));
}

uint32_t TnvTools::GetServiceStatus(const String &Machine, const String &Service) {
    const String m = Trim(Machine);
    if (!m.empty() && m != u"." && UpperCaseW(m) != UpperCaseW(GetComputerName()) &&
        m != u"localhost")
        return 0; // another machine's service manager is not reachable from here
    return local_service_state(Service);
}

bool TnvTools::StartService(const String &Service) {
    return change_service(Service, "start", 4);
}

bool TnvTools::StopService(const String &Service) {
    return change_service(Service, "stop", 1);
}

String TnvTools::GetProgramFilesPath() {
    String path;
    try {
        if (const auto v =
                reg::get_value(reg::Root::LocalMachine,
                               u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir"))
            path = Trim(v->as_string());
    } catch (const std::exception &) {
        // An unreadable registry value falls back to /opt below.
    }
    if (path.empty())
        path = u"/opt";
    if (path.back() != u'/')
        path += u'/';
    return path;
}

bool TnvTools::CreateLinkFile(const String &FileName, const String &Parameter,
                              const String &Description, const String &LinkFile,
                              const String &IconFile, const int32_t /*IconId*/) {
    const std::string target = StringToUtf8(FileName);
    std::string exec = desktop_quote(target);
    for (const auto &a : platform::split_command_line(StringToUtf8(Parameter)))
        exec += " " + desktop_quote(a);
    std::string folder = platform::split_path(target).folder;
    if (!folder.empty())
        folder.pop_back(); // without its last "/"
    std::string text = "[Desktop Entry]\nType=Application\nName=" + one_line(file_part(FileName)) +
                       "\nComment=" + one_line(Description) + "\nExec=" + exec + "\n";
    if (!folder.empty())
        text += "Path=" + folder + "\n";
    if (!IconFile.empty())
        text += "Icon=" + one_line(IconFile) + "\n";
    return platform::write_file_atomic(StringToUtf8(LinkFile), text, 0755).done();
}

bool TnvTools::InstallINF(const String & /*PathName*/, uintptr_t /*hParent*/) {
    return false;
}

bool TnvTools::RegisterFileType(const String &ExeFile, const String &FileType,
                                const String &Extension, const String &IconFile,
                                const int32_t IconId, const bool EnableNewFile) {
    try {
        reg::update(reg::Root::ClassesRoot, [&](reg::Key &root) {
            const String cls = Extension + u"_file";
            reg::Key &ext = root.create_path(u"." + Extension);
            ext.set_value(reg::Value::string(u"", cls));
            if (EnableNewFile) {
                reg::Key &shellnew = ext.create_path(u"shellnew");
                shellnew.set_value(reg::Value::string(u"FileName", u"unnamed." + Extension));
                shellnew.set_value(reg::Value::string(u"NullFile", u""));
            }
            reg::Key &type = root.create_path(cls);
            type.set_value(reg::Value::string(u"", FileType));
            type.create_path(u"DefaultIcon")
                .set_value(reg::Value::string(
                    u"", IconId == -1 ? IconFile : IconFile + u"," + IntToStr(IconId)));
            type.create_path(u"shell\\open\\command")
                .set_value(reg::Value::string(u"", u"\"" + ExeFile + u"\"\"%1\""));
            return true;
        });
        return true;
    } catch (const std::exception &) {
        // A registry that cannot be written registers nothing: False is the whole answer.
        return false;
    }
}

uint32_t TnvTools::ShutDownFlags(bool QuickShutDown, bool Reboot, bool PowerOff, bool LogOff) {
    uint32_t flags = 0;
    if (QuickShutDown)
        flags |= 4;
    flags |= Reboot ? 2 : 1;
    if (PowerOff && !Reboot)
        flags |= 8;
    if (LogOff)
        flags &= ~0xBu;
    return flags;
}

bool TnvTools::SystemShutDown(bool QuickShutDown, bool Reboot, bool PowerOff, bool LogOff) {
    const uint32_t flags = ShutDownFlags(QuickShutDown, Reboot, PowerOff, LogOff);
    if ((flags & 0xB) == 0)
        return false; // a batch run has no desktop session to log off
    std::vector<std::string> args = {(flags & 2) ? "reboot" : "poweroff", "--no-ask-password"};
    if (flags & 4)
        args.push_back("-i"); // do not wait for inhibitors
    int code = -1, err = 0;
    std::string ignored;
    return platform::run_process_output({"systemctl", args, {}}, code, ignored, err) && code == 0;
}

} // namespace nv
