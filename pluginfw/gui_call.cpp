#include "gui_call.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// One job handed to the GUI thread, shared by the caller and the queued work.
struct GuiJob {
    enum Stage { Pending, Running, Done, Abandoned };
    std::mutex m; // guards stage, result and error; fn is run and released outside it
    std::condition_variable cv;
    Stage stage = Pending;
    int result = 0;
    std::exception_ptr error;
    std::function<int()> fn;

    // Moves a pending job to `to`; false when it has left Pending already.
    bool leavePending(Stage to)
    {
        {
            std::lock_guard l(m);
            if (stage != Pending)
                return false;
            stage = to;
        }
        cv.notify_all();
        return true;
    }
};

// The queued work's hold on a job: runs it unless its caller gave up; destroyed unrun (the queue dropped
// it), it abandons the job so that the caller stops waiting.
class GuiJobTicket {
public:
    explicit GuiJobTicket(std::shared_ptr<GuiJob> job) : job_(std::move(job)) {}
    GuiJobTicket(const GuiJobTicket&) = delete;
    GuiJobTicket& operator=(const GuiJobTicket&) = delete;
    ~GuiJobTicket() { job_->leavePending(GuiJob::Abandoned); }

    void run()
    {
        if (!job_->leavePending(GuiJob::Running))
            return;
        std::function<int()> fn = std::move(job_->fn);
        int result = 0;
        std::exception_ptr error;
        try {
            result = fn();
        } catch (...) {
            error = std::current_exception();
        }
        fn = nullptr; // what the job holds goes on this thread, before the caller goes on
        {
            std::lock_guard l(job_->m);
            job_->result = result;
            job_->error = error;
            job_->stage = GuiJob::Done;
        }
        job_->cv.notify_all();
    }

private:
    std::shared_ptr<GuiJob> job_;
};

} // namespace

int callAndWait(const GuiDispatch& dispatch, std::function<int()> fn, std::chrono::milliseconds startBound,
                int abandonedResult)
{
    if (!dispatch.onGuiThread || !dispatch.post)
        return abandonedResult;
    if (dispatch.onGuiThread())
        return fn();

    auto job = std::make_shared<GuiJob>();
    job->fn = std::move(fn);
    {
        auto ticket = std::make_shared<GuiJobTicket>(job);
        dispatch.post([ticket] { ticket->run(); });
    } // from here only the queue holds the ticket

    std::unique_lock l(job->m);
    const auto left = [&] { return job->stage != GuiJob::Pending; };
    if (startBound == kGuiNoBound)
        job->cv.wait(l, left);
    else if (!job->cv.wait_for(l, startBound, left))
        job->stage = GuiJob::Abandoned; // the queued work finds it so and does not run it
    job->cv.wait(l, [&] { return job->stage == GuiJob::Done || job->stage == GuiJob::Abandoned; });
    if (job->stage == GuiJob::Abandoned)
        return abandonedResult;
    if (job->error)
        std::rethrow_exception(job->error);
    return job->result;
}
