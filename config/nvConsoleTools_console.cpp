// Console services, console settings in the registry, and named mutexes.
#include "config/nvConsoleTools.h"

#include "foundation/nvUnicode.h"
#include "platform/nvConsole.h"
#include "platform/nvNamedMutex.h"
#include "platform/nvPaths.h"
#include "platform/nvRegistryStore.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <unistd.h>

namespace nv {

namespace {

// Mutexes this process registered or took by waiting; kept until the process ends (or the
// scope of a set of its own ends), so their names stay taken.
struct HeldMutexes {
    std::mutex lock;
    TnvHeldMutexes held;
};

HeldMutexes &heldMutexes() {
    static HeldMutexes h;
    return h;
}

// The console window settings of this program.
std::vector<platform::registry::Value> consoleSettings() {
    using platform::registry::Value;
    return {Value::string(u"FaceName", u"Consolas"),     Value::dword(u"CodePage", 65001),
            Value::dword(u"FontSize", 917510),           Value::dword(u"HistoryNoDup", 1),
            Value::dword(u"ScreenBufferSize", 65536150), Value::dword(u"ScreenColors", 15),
            Value::dword(u"WindowSize", 2162838)};
}

bool sameValue(const platform::registry::Key &key, const platform::registry::Value &v) {
    const platform::registry::Value *old = key.find_value(v.name);
    return old && old->type == v.type && old->data == v.data;
}

} // namespace

bool TnvConsoleTools::KeyPressed() {
    if (!platform::key_pressed())
        return false;
    return platform::wait_for_key(0) >= 0;
}

bool TnvConsoleTools::WaitForKeypressed(int32_t WaitSeconds) {
    // A run without a terminal never waits for a key.
    if (!platform::stdin_is_terminal())
        return true;
    double elapsed = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        elapsed += 0.5;
        if (KeyPressed())
            break;
        if (WaitSeconds > 0 && elapsed > WaitSeconds)
            break;
    }
    return true;
}

bool TnvConsoleTools::ClsConsole() {
    if (!platform::stdout_is_terminal())
        return false;
    static constexpr char kClear[] = "\x1b[2J\x1b[H";
    return ::write(1, kClear, sizeof kClear - 1) == static_cast<ssize_t>(sizeof kClear - 1);
}

bool TnvConsoleTools::SetConsoleTitle() {
    String title = ServerName.Get();
    if (InstanceId > 0)
        title += u" (instance id " + Utf8ToString(std::to_string(InstanceId.load())) + u")";
    platform::set_console_title(StringToUtf8(title));
    return true;
}

bool TnvConsoleTools::RegisterConsoleSettings() {
    try {
        String key = Utf8ToString(platform::executable_path());
        for (char16_t &c : key) {
            if (c == u'\\' || c == u'/')
                c = u'_';
        }
        key = u"Console\\" + key;
        namespace registry = platform::registry;
        const std::vector<registry::Value> settings = consoleSettings();
        // Every start calls this: when the settings are there already, the registry file is
        // neither locked nor rewritten.
        const auto current = registry::read(registry::Root::CurrentUser);
        const registry::Key *existing = current->find_path(key);
        if (existing && std::all_of(settings.begin(), settings.end(),
                                    [existing](const auto &v) { return sameValue(*existing, v); }))
            return true;
        registry::update(registry::Root::CurrentUser, [&](registry::Key &root) {
            bool changed = root.find_path(key) == nullptr;
            registry::Key &k = root.create_path(key);
            for (const registry::Value &v : settings)
                if (!sameValue(k, v)) {
                    k.set_value(v);
                    changed = true;
                }
            return changed;
        });
        return true;
    } catch (const std::exception &) {
        // Console settings that cannot be stored keep the defaults: False.
        return false;
    }
}

TnvHeldMutexes TnvConsoleTools::ExchangeHeldMutexes(TnvHeldMutexes Held) {
    HeldMutexes &h = heldMutexes();
    std::lock_guard<std::mutex> guard(h.lock);
    std::swap(h.held, Held);
    return Held;
}

bool TnvConsoleTools::IsMutexActive(const String &MutexName) {
    try {
        HeldMutexes &h = heldMutexes();
        std::lock_guard<std::mutex> guard(h.lock);
        const std::string name = StringToUtf8(MutexName);
        if (h.held.count(name))
            return true;
        const platform::NamedMutex probe(name);
        return probe.already_exists(); // one that cannot be probed is not active
    } catch (const std::exception &) {
        // A mutex that cannot be probed is not active.
        return false;
    }
}

bool TnvConsoleTools::WaitForMutex(const String &MutexName, int32_t Wait) {
    try {
        HeldMutexes &h = heldMutexes();
        std::lock_guard<std::mutex> guard(h.lock);
        const std::string name = StringToUtf8(MutexName);
        if (h.held.count(name))
            return true; // this process holds it already
        auto m = std::make_unique<platform::NamedMutex>(name);
        if (m->failed())
            return false; // a mutex that cannot be opened cannot be waited for
        if (!m->already_exists())
            return true; // no such mutex; the probe's lock goes with it
        if (m->acquire(Wait < 0 ? -1 : Wait))
            h.held[name] = std::move(m);
        return true;
    } catch (const std::exception &) {
        // A mutex that cannot be opened cannot be waited for: False.
        return false;
    }
}

bool TnvConsoleTools::RegisterMutex(const String &MutexName) {
    try {
        HeldMutexes &h = heldMutexes();
        std::lock_guard<std::mutex> guard(h.lock);
        const std::string name = StringToUtf8(MutexName);
        if (h.held.count(name))
            return false;
        auto m = std::make_unique<platform::NamedMutex>(name);
        if (m->already_exists() || !m->owned())
            return false;
        h.held[name] = std::move(m);
        return true;
    } catch (const std::exception &) {
        // A mutex that cannot be created is not registered: False.
        return false;
    }
}

bool TnvConsoleTools::CloseMutex(const String &MutexName) {
    try {
        HeldMutexes &h = heldMutexes();
        std::lock_guard<std::mutex> guard(h.lock);
        const std::string name = StringToUtf8(MutexName);
        if (h.held.count(name))
            return true; // released by its owner; the name stays taken until the process ends
        const platform::NamedMutex probe(name);
        return probe.already_exists(); // one that cannot be probed is not open
    } catch (const std::exception &) {
        // A mutex that cannot be probed is not open: False.
        return false;
    }
}

} // namespace nv
