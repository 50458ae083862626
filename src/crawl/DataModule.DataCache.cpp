#include "DataModule.DataCache.h"

template class TDataCache<TURL>;
template class TDataCache<THTMLPage>;
