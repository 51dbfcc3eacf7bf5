// TnvAutomationScriptFunctions: the batch runner's own script library: the global script
// function WriteLog and the processing-queue functions of batch scripts.
#pragma once

#include "platform/nvProcessState.h"
#include "queue/nvQueueManager.h"
#include "scripting/engine/Binding.h"

#include <memory>

namespace nv {

class TnvConsoleTools;

struct TnvAutomationScriptFunctions {
    TnvAutomationScriptFunctions() = delete;
    // The library (built once):
    // - WriteLog(Value): Boolean logs Value as text with the type "userlog", address
    //   "localhost", origin system, and returns true.
    // - ClaimWaitingDocument: String takes the next waiting (IDLE) document of the processing
    //   queue for processing (PROCESSING) and returns its id; empty when none is waiting. The
    //   take is the queue's claim of one document (ClaimQueueRecords): conditional, so runners
    //   sharing the queue never take one document twice, and expired claims of runners that
    //   died are taken back first.
    // - QueueDocumentClaimed(Id): Boolean true while the run still holds its claim on the
    //   document, as the database says: a script asks before a side effect outside the queue
    //   (an export file), since a claim that ran out or was taken over refuses every write.
    //   A database that cannot answer raises ("the database server did not answer within N s"
    //   for one that went silent).
    // - FinishQueueDocument(Id, State): Boolean moves a document this run is processing on
    //   to State (nvQS_Export when done, nvQS_Error on failure); false when it is no longer
    //   in processing, when the run's claim on it is lost (the queue logs a warning), and when
    //   the write failed: a write whose connection broke is repeated while the claim holds.
    //   When the connection does not come back before the claim runs out, the claim is given
    //   up and the result is false with "not known whether the write went through" in the
    //   error line: the finish may have gone through before the break. Once the database
    //   answers, the run's log says whether it had, and the document goes back to waiting
    //   only if it had not. When the run found that out before the finish answered, the
    //   result is what it found: true when the finish had gone through.
    // The document objects of the run's scripts (TnvDocument) share the run's queue manager,
    // so a claim their save takes lasts as long as the run, as the functions' claims do.
    // - GetQueueDocumentCount(State): Integer the number of documents in State, -1 on failure
    //   (an error line with the reason).
    // The queue functions raise the queue's message when the database cannot be reached. Their
    // error lines go to the run's log, so a run with one is not logged a success.
    static std::shared_ptr<const engine::Library> Library();
    // Installs the console tools WriteLog logs through (the run's; none: WriteLog logs nothing)
    // and returns the one set before.
    static TnvConsoleTools *SetConsoleTools(TnvConsoleTools *ConsoleTools) noexcept;
    // A run of scripts: its console tools and a queue manager of its own (made on first use,
    // TnvQueueManager::OfRun) for the scope; its end closes the run's queue connection, then
    // gives back the console tools set before.
    class RunScope : public ScopedProcessState<TnvConsoleTools *, &SetConsoleTools> {
    public:
        using ScopedProcessState::ScopedProcessState;

    private:
        TnvQueueManager::RunScope queue_{nullptr};
    };
};

} // namespace nv
