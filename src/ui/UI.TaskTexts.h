#pragma once
// The texts of the task windows and their parameter dialogs, as the user reads them (UTF-8 source;
// plain C strings, so that both Qt and std::string callers take them as they are).
// Punctuation is part of each text: full-width marks stay full-width and three messages end in an ASCII ".".

namespace TaskText {

// URL-list generator.
inline constexpr const char* FromURLCreatorCaption = "创建URL列表";
inline constexpr const char* CreatorNumericPage = "连续数字";
inline constexpr const char* CreatorSample = "样本";
inline constexpr const char* CreatorAnalyse = "自动分析";
inline constexpr const char* CreatorURL = "网址";
inline constexpr const char* CreatorStart = "开始";
inline constexpr const char* CreatorEnd = "结束";
inline constexpr const char* CreatorPreview = "预览";
inline constexpr const char* CreatorGenerate = "生成";
inline constexpr const char* CreatorNeedTwoSamples = "需要两个URL样本才能分析。";
inline constexpr const char* CreatorInvalidURL = "网址无效，无法生成多个网址";

// Shared by the parameter dialogs.
inline constexpr const char* Start = "开始";
inline constexpr const char* SearchParamCaption = "搜索引擎参数";
inline constexpr const char* KeywordsTab = "搜索关键词";
inline constexpr const char* KeywordsNote = "支持多关键词搜索，每行一个关键词。";
inline constexpr const char* KeywordsHint = "Only 1 search query per line.";
inline constexpr const char* KeywordsEmpty = "搜索关键词不能为空.";
inline constexpr const char* DepthLabel = "抓取深度";
inline constexpr const char* DepthNote = "深度越大，抓取网页数量越多。";
inline constexpr const char* ThreadsLabel = "抓取网页线程数";
inline constexpr const char* URLIncludeFilterLabel = "只搜索中URL包含下列内容的网页";
inline constexpr const char* OptionsTab = "选项";
inline constexpr const char* FilterTab = "过滤器";

// Search parameter dialog.
inline constexpr const char* SearchEnginesTab = "搜索引擎";
inline constexpr const char* UsedSearchEngines = "使用的搜索引擎";
inline constexpr const char* SearchThreadsNote = "线程越多，抓取网页速度越快，消耗更多的计算机资源。";
inline constexpr const char* MaxLinksLabel = "网页最大连接数";
inline constexpr const char* MaxLinksNote = "网页中链接数量过大，将不抓取，链接过多一般是门户网站";
inline constexpr const char* LinkIncludeKeywords = "搜索包含下面关键词的网页";
inline constexpr const char* LinkIncludeKeywordsNote = "这些关键词主要用来标记网站的联系我们页面，会让搜索速度更快，更精准。";
inline constexpr const char* NoSearchEngine = "没有选择搜索引擎.";

// Business-source dialog and proxy frame.
inline constexpr const char* OptionsTabUnused = "选项 - 未使用";
inline constexpr const char* FilterTabUnused = "过滤器 - 未使用";
inline constexpr const char* NetTab = "网络";
inline constexpr const char* TestProxy = "测试代理";
inline constexpr const char* ClearBrowserCache = "清空网络缓存";
inline constexpr const char* ClearBrowserCacheNote = "更换登录账户前，请先清除网络缓存，并更换IP";
inline constexpr const char* UseProxy = "使用代理服务器";
inline constexpr const char* ProxyHost = "地址";
inline constexpr const char* ProxyPort = "端口";
inline constexpr const char* BadProxyHost = "IP地址录入错误：";
inline constexpr const char* BadProxyPort = "端口录入错误：";
inline constexpr const char* BadProxy = "代理服务器录入错误";
inline constexpr const char* NetUnavailable = "无法访问 %s，请检查网络是否正常，是否需要设置代理服务器。";
inline constexpr const char* LoginFailed = "登录失败，无法完成抓取。";

// Asked when an exported file's name was given without ".csv" and the file with it exists already.
inline constexpr const char* ExportReplace = "文件 \"%1\" 已存在，要替换它吗？";
// Leads the cause of an export that failed.
inline constexpr const char* ExportFailed = "导出失败：";
// Closing a task window that holds results: filled with the result count and the task's name.
inline constexpr const char* DeleteTaskQuestion = "关闭此任务将删除它的全部结果（%1 条）：\r\n%2\r\n确定关闭吗？";
// A search task's name: its keywords, then its engines in brackets; more keywords than shown end in this.
inline constexpr const char* MoreKeywords = "等 %1 个关键词";

// Search window and its manager.
inline constexpr const char* SearchWindowCaption = "通过搜索引擎抓取";
inline constexpr const char* SearchTaskTab = "搜索任务";
inline constexpr const char* SearchURLsTab = "URLs from Search Engine";
inline constexpr const char* URLsTab = "URLs";
inline constexpr const char* PageTab = "Page";
inline constexpr const char* AdvancedTab = "Advanced";
inline constexpr const char* SearchCannotStart = "任务无法启动，请重新建立任务。";
inline constexpr const char* SearchEngineRunning = "使用的搜索引擎已经运行";

// Site-scan window and parameter dialog.
inline constexpr const char* SiteScanCaption = "网站扫描";
inline constexpr const char* ScanTaskTab = "扫描任务";
inline constexpr const char* OriginalURLsTab = "Original URLs ";
inline constexpr const char* LogGroup = "Log";
inline constexpr const char* SiteScanCannotStart = "无法启动任务，请重新建立任务。";
inline constexpr const char* SiteScanParamCaption = "网站扫描参数";
inline constexpr const char* URLsPage = "网址";
inline constexpr const char* URLsNote = "支持多个网址，每行一个网址。";
inline constexpr const char* URLsHint = "Only 1 URL per line.";
inline constexpr const char* GenerateURLs = "批量生成";
inline constexpr const char* DelayLabel = "延时（秒）";
inline constexpr const char* DelayNote = "延时短可能会导致网站被拦截，造成抓取失败。";
inline constexpr const char* SiteThreadsNote = "抓取单个网站时不建议多线程，容易被网站屏蔽";
inline constexpr const char* URLsEmpty = "需要录入网址.";

} // namespace TaskText
