/*
 * Base defaults: one page per keyword, no next link, a randomly drawn delay.
 */
#include "SearchEngine.Behavior.h"

bool TSearchEngineBehavior::IsLastPage(const std::string&) { return true; }

std::string TSearchEngineBehavior::GetNextPageLink(const std::string&) { return {}; }

int32_t TSearchEngineBehavior::MinDelay() { return 5000 + Random().Random(5000); }
