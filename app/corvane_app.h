#pragma once

#include "ui/framework.h"

namespace corvane {

// The application: starts the socket layer, runs the main dialog once, and ends.
class CCorvaneApp final : public ui::CWinApp {
public:
    int InitInstance() override;
};

}  // namespace corvane
