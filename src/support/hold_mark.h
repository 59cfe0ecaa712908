#pragma once
// A check that no thread takes a lock while it already holds it. A std::shared_mutex taken twice
// for reading by one thread is undefined behaviour (it seems to work only while the library
// prefers readers), and a coroutine started inside a held scope would do it unseen. The check is
// on in every build but Release and MinSizeRel (so in the sanitizer builds and under the test
// suite): a second take on one thread then ends the process with a message. Otherwise the marks
// cost a call and do nothing.
namespace tavrel {

class HoldMark {
public:
    // Notes that this thread is about to take `lock`; ends the process when it already holds it.
    explicit HoldMark(const void* lock);
    ~HoldMark();
    HoldMark(const HoldMark&) = delete;
    HoldMark& operator=(const HoldMark&) = delete;

    // Locks this thread holds through marks now (always 0 with the check off).
    static int heldOnThisThread();
    // Whether this build checks.
    static bool checking();

private:
    const void* lock_;
};

}  // namespace tavrel
