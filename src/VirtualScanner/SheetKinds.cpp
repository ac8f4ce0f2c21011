/*
 * Maps each exact, case-sensitive kind name to a fresh generator; a name added to one function
 * belongs in the other too.
 */
#include "VirtualScanner/SheetKinds.h"

#include "VirtualScanner/PageChart.h"
#include "VirtualScanner/PageWhite.h"

std::unique_ptr<PageGenerator> MakePageGenerator(const std::string& kind)
{
    if (kind == "chart")
        return std::make_unique<TestChartPage>();
    if (kind == "white")
        return std::make_unique<WhitePage>();
    return nullptr;
}

std::vector<std::string> PageGeneratorKinds()
{
    return {"chart", "white"};
}
