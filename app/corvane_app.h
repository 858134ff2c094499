#pragma once

#include "ui/framework.h"

namespace corvane {

// The application: starts the socket layer, runs the main dialog once, and ends.
class CCorvaneApp final : public ui::CWinApp {
public:
    int InitInstance() override;
    // 0 after the dialog's run, non-zero when the socket layer could not be started.
    int ExitInstance() override;

private:
    bool m_bStartFailed = false;
};

}  // namespace corvane
