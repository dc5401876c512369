#pragma once

#include "peripheral/approvalprompt.h"

#include <functional>

// The approval question as a warning message box in front of every other window.
class MessageBoxPrompt : public ApprovalPrompt
{
public:
    int ask(const ApprovalQuestion &question) override;

    // Runs before the box shows: the open panel holds the pointer and must let it go.
    std::function<void()> beforeAsk;
};
