// TnvAutomationScriptFunctions: WriteLog and the processing-queue functions for batch scripts.
#include "app/nvAutomationScriptFunctions.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager.h"

#include <atomic>
#include <mutex>

namespace nv {

namespace {

std::atomic<TnvConsoleTools *> g_consoleTools{nullptr};

// The run's queue connection (TnvQueueManager::OfRun), opened by the first queue function or
// document a script uses and closed when the run's scope ends. A manager that could not be
// made is not kept: the next queue function tries again, and the database layer's memory of
// failed connects answers it at once with the same reason while the failure is remembered (a
// long-running script sees the database come back).
std::shared_ptr<TnvQueueManager> queue() {
    return TnvQueueManager::OfRun();
}

TnvQueueState stateArg(engine::CallContext &ctx, int Index) {
    const int32_t s = ctx.GetInputArgAsInteger(Index);
    if (s < 0 || s >= int32_t(nvQS_Unknown))
        throw Exception(u"invalid queue state " + IntToStr(s));
    return TnvQueueState(s);
}

// A queue function that failed on the database: an error line with the reason in the run's log
// (the queue's console passes it there), so the run is not logged a success.
void failed(TnvQueueManager &Queue, const char16_t *Function, const String &Argument) {
    Queue.ConsoleTools->Log(
        nvLog_Error, String(Function) + u"(" + Argument + u") failed: " + Queue.Message.Get(),
        u"localhost");
}

String claimWaitingDocument() {
    const std::shared_ptr<TnvQueueManager> run = queue();
    TnvQueueManager &q = *run;
    for (;;) {
        // The queue's claim of one document: expired claims of runners that died are taken
        // back first, and the document is claimed alone.
        TDocumentQueueRecords taken;
        if (!q.ClaimQueueRecords(taken, 1, TnvQueueTasks{}))
            throw Exception(q.Message.Get());
        if (!taken.empty())
            return AnsiToString(taken.front().Id.Str());
        // Another runner took the document first, or none is waiting.
        TDocumentQueueRecords waiting;
        if (!q.GetQueueRecordHeader(waiting, 1, TnvQueueTasks{}))
            throw Exception(q.Message.Get());
        if (waiting.empty())
            return {};
    }
}

} // namespace

TnvConsoleTools *
TnvAutomationScriptFunctions::SetConsoleTools(TnvConsoleTools *ConsoleTools) noexcept {
    return g_consoleTools.exchange(ConsoleTools);
}

std::shared_ptr<const engine::Library> TnvAutomationScriptFunctions::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvAutomationScriptFunctions");
        l->AddFunction(
            u"WriteLog", 1,
            [](engine::CallContext &ctx) {
                if (TnvConsoleTools *ct = g_consoleTools.load())
                    ct->Log(u"userlog", VarToStr(ctx.GetInputArg(0)), u"localhost", 0,
                            nvLOT_System);
                ctx.ReturnOutputArg(Variant(true));
            },
            engine::ResultKind::Boolean);
        l->AddFunction(
            u"ClaimWaitingDocument", 0,
            [](engine::CallContext &ctx) { ctx.ReturnOutputArg(Variant(claimWaitingDocument())); },
            engine::ResultKind::String);
        l->AddFunction(
            u"QueueDocumentClaimed", 1,
            [](engine::CallContext &ctx) {
                const AnsiString id = StringToAnsi(ctx.GetInputArgAsString(0));
                const std::shared_ptr<TnvQueueManager> run = queue();
                TnvQueueManager &q = *run;
                // Asked of the database: a claim that ran out or was taken over is not held.
                const bool held = q.ClaimConfirmed(id);
                if (!held && !q.Message.Get().empty())
                    throw Exception(q.Message.Get());
                ctx.ReturnOutputArg(Variant(held));
            },
            engine::ResultKind::Boolean);
        l->AddFunction(
            u"FinishQueueDocument", 2,
            [](engine::CallContext &ctx) {
                const AnsiString id = StringToAnsi(ctx.GetInputArgAsString(0));
                const TnvQueueState state = stateArg(ctx, 1);
                const std::shared_ptr<TnvQueueManager> run = queue();
                TnvQueueManager &q = *run;
                const TnvClaimResult r = q.ChangeQueueRecordState(id, nvQS_Processing, state);
                // A refusal was logged by the claims already; a miss is another runner's finish.
                if (r == nvCR_Failed)
                    failed(q, u"FinishQueueDocument", AnsiToString(id));
                ctx.ReturnOutputArg(Variant(r == nvCR_Taken));
            },
            engine::ResultKind::Boolean);
        l->AddFunction(
            u"GetQueueDocumentCount", 1,
            [](engine::CallContext &ctx) {
                TnvQueueFilter filter;
                filter.State = QueueStateToStr(stateArg(ctx, 0));
                const std::shared_ptr<TnvQueueManager> run = queue();
                TnvQueueManager &q = *run;
                const int32_t n = q.GetQueueRecordCount(filter);
                if (n < 0)
                    failed(q, u"GetQueueDocumentCount", AnsiToString(filter.State));
                ctx.ReturnOutputArg(Variant(n));
            },
            engine::ResultKind::Integer);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
