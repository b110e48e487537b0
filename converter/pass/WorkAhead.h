#pragma once
// Work a processor does for a record ahead of the pass, on a look-ahead worker thread, and hands
// over at the record's turn: a copy of the source, a converted texture. Nothing of it is visible
// before the record's turn, and nothing is printed before then: the pass still works the records
// in their order and prints every line itself.

/// How long the work a processor can do ahead takes.
enum class AheadKind {
    kNone,  ///< nothing is done ahead
    kCopy,  ///< about as long as the pass's own test of the record: not waited for long
    kConversion,  ///< far longer: the pass waits for it rather than doing it a second time
};

/// What a processor made ahead for one source. Dropping it leaves nothing behind.
class WorkAhead {
public:
    virtual ~WorkAhead() = default;
    /// Whether anything was made that the record's turn can use.
    virtual bool Ready() const = 0;
};

/// Asked by a processor working ahead right before the long part of its work begins.
class AheadClaim {
public:
    /// False when the pass has taken the record back meanwhile: nothing more is to be done then.
    virtual bool BeginLongWork() = 0;

protected:
    ~AheadClaim() = default;
};
