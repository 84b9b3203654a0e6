// A fault of one of Osprey's steps, as its handlers catch and log them: a number and a description.
#pragma once

#include <ntsys/types.h>

#include <optional>
#include <string>

struct Fault {
    LONG number = 0;            // A COM failure code, or a system error number.
    std::u16string description; // The system's text for it, or the text the failing object gave.
};

// Ends the step with the fault of the expression, if it has one.
#define TRY_STEP(expression)                                                                                 \
    do {                                                                                                     \
        if (std::optional<Fault> step_fault = (expression))                                                  \
            return step_fault;                                                                               \
    } while (0)

// The fault of a failed COM call, with the system's text for the code.
Fault FaultOf(HRESULT hr);
