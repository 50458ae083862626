/*
 * Turns an engine set into a searching loop. Each type becomes one source, in the set's iteration
 * order: either the mock source or a result reader wrapped around a behaviour. Empty browser
 * factories and empty clocks are passed on as they are; the readers fill in their own defaults.
 */
#include "SearchEngine.Factory.h"

#include "SearchEngine.Behavior.Factory.h"
#include "SearchEngine.Mock.h"
#include "Utils.Assert.h"

std::unique_ptr<TSearchEngine> TSearchEngineFactory::CreateSearchEngine(TSearchEngineTypes m_Types) {
  return CreateSearchEngine(m_Types, TSearchEngineFactoryParam{});
}

std::unique_ptr<TSearchEngine> TSearchEngineFactory::CreateSearchEngine(TSearchEngineTypes m_Types,
                                                                        const TSearchEngineFactoryParam& param) {
  std::vector<ISearchEngineGetURLsPtr> readers;
  for (const TSearchEngineType type : m_Types) { // value order
    // Checked per type, so a set holding set_Undefined throws before the loop exists, even if
    // earlier sources were already built.
    QoroAssert(type != set_Undefined, "Can not create TSearchEngine with undefined.");
    if (type == set_Mock) {
      readers.push_back(std::make_shared<TSearchEngineGetURLsMock>(param.Endpoints));
      continue;
    }
    // A supplied BehaviorFactory replaces the default completely; param.Endpoints is not passed to
    // it.
    ISearchEngineBehaviorPtr behavior = param.BehaviorFactory
                                            ? param.BehaviorFactory(type)
                                            : TSearchEngineBehaviorFactory::CreateSearchEngineBehavior(type, param.Endpoints);
    readers.push_back(std::make_shared<TSearchEngineGetURLs>(std::move(behavior), param.BrowserFactory, param.Clock));
  }
  return std::make_unique<TSearchEngine>(std::move(readers));
}
