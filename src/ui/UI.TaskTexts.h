#pragma once
// The texts of the task windows and their parameter dialogs, as the user reads them (UTF-8 source).
// Punctuation is part of each text: full-width marks stay full-width and three messages end in an ASCII ".".
#include <QString>

namespace TaskText {

// URL-list generator.
inline const QString FromURLCreatorCaption = QStringLiteral("创建URL列表");
inline const QString CreatorNumericPage = QStringLiteral("连续数字");
inline const QString CreatorSample = QStringLiteral("样本");
inline const QString CreatorAnalyse = QStringLiteral("自动分析");
inline const QString CreatorURL = QStringLiteral("网址");
inline const QString CreatorStart = QStringLiteral("开始");
inline const QString CreatorEnd = QStringLiteral("结束");
inline const QString CreatorPreview = QStringLiteral("预览");
inline const QString CreatorGenerate = QStringLiteral("生成");
inline const QString CreatorNeedTwoSamples = QStringLiteral("需要两个URL样本才能分析。");
inline const QString CreatorInvalidURL = QStringLiteral("网址无效，无法生成多个网址");

// Shared by the parameter dialogs.
inline const QString Start = QStringLiteral("开始");
inline const QString SearchParamCaption = QStringLiteral("搜索引擎参数");
inline const QString KeywordsTab = QStringLiteral("搜索关键词");
inline const QString KeywordsNote = QStringLiteral("支持多关键词搜索，每行一个关键词。");
inline const QString KeywordsHint = QStringLiteral("Only 1 search query per line.");
inline const QString KeywordsEmpty = QStringLiteral("搜索关键词不能为空.");
inline const QString DepthLabel = QStringLiteral("抓取深度");
inline const QString DepthNote = QStringLiteral("深度越大，抓取网页数量越多。");
inline const QString ThreadsLabel = QStringLiteral("抓取网页线程数");
inline const QString URLIncludeFilterLabel = QStringLiteral("只搜索中URL包含下列内容的网页");
inline const QString OptionsTab = QStringLiteral("选项");
inline const QString FilterTab = QStringLiteral("过滤器");

// Search parameter dialog.
inline const QString SearchEnginesTab = QStringLiteral("搜索引擎");
inline const QString UsedSearchEngines = QStringLiteral("使用的搜索引擎");
inline const QString SearchThreadsNote = QStringLiteral("线程越多，抓取网页速度越快，消耗更多的计算机资源。");
inline const QString MaxLinksLabel = QStringLiteral("网页最大连接数");
inline const QString MaxLinksNote = QStringLiteral("网页中链接数量过大，将不抓取，链接过多一般是门户网站");
inline const QString LinkIncludeKeywords = QStringLiteral("搜索包含下面关键词的网页");
inline const QString LinkIncludeKeywordsNote = QStringLiteral("这些关键词主要用来标记网站的联系我们页面，会让搜索速度更快，更精准。");
inline const QString NoSearchEngine = QStringLiteral("没有选择搜索引擎.");

// Business-source dialog and proxy frame.
inline const QString OptionsTabUnused = QStringLiteral("选项 - 未使用");
inline const QString FilterTabUnused = QStringLiteral("过滤器 - 未使用");
inline const QString NetTab = QStringLiteral("网络");
inline const QString TestProxy = QStringLiteral("测试代理");
inline const QString ClearBrowserCache = QStringLiteral("清空网络缓存");
inline const QString ClearBrowserCacheNote = QStringLiteral("更换登录账户前，请先清除网络缓存，并更换IP");
inline const QString UseProxy = QStringLiteral("使用代理服务器");
inline const QString ProxyHost = QStringLiteral("地址");
inline const QString ProxyPort = QStringLiteral("端口");
inline const QString BadProxyHost = QStringLiteral("IP地址录入错误：");
inline const QString BadProxyPort = QStringLiteral("端口录入错误：");
inline const QString BadProxy = QStringLiteral("代理服务器录入错误");
inline const QString NetUnavailable = QStringLiteral("无法访问 %1，请检查网络是否正常，是否需要设置代理服务器。");
inline const QString LoginFailed = QStringLiteral("登录失败，无法完成抓取。");

// Search window and its manager.
inline const QString SearchWindowCaption = QStringLiteral("通过搜索引擎抓取");
inline const QString SearchTaskTab = QStringLiteral("搜索任务");
inline const QString SearchURLsTab = QStringLiteral("URLs from Search Engine");
inline const QString URLsTab = QStringLiteral("URLs");
inline const QString PageTab = QStringLiteral("Page");
inline const QString AdvancedTab = QStringLiteral("Advanced");
inline const QString SearchCannotStart = QStringLiteral("任务无法启动，请重新建立任务。");
inline const QString SearchEngineRunning = QStringLiteral("使用的搜索引擎已经运行");

// Site-scan window and parameter dialog.
inline const QString SiteScanCaption = QStringLiteral("网站扫描");
inline const QString ScanTaskTab = QStringLiteral("扫描任务");
inline const QString OriginalURLsTab = QStringLiteral("Original URLs ");
inline const QString LogGroup = QStringLiteral("Log");
inline const QString SiteScanCannotStart = QStringLiteral("无法启动任务，请重新建立任务。");
inline const QString SiteScanParamCaption = QStringLiteral("网站扫描参数");
inline const QString URLsPage = QStringLiteral("网址");
inline const QString URLsNote = QStringLiteral("支持多个网址，每行一个网址。");
inline const QString URLsHint = QStringLiteral("Only 1 URL per line.");
inline const QString GenerateURLs = QStringLiteral("批量生成");
inline const QString DelayLabel = QStringLiteral("延时（秒）");
inline const QString DelayNote = QStringLiteral("延时短可能会导致网站被拦截，造成抓取失败。");
inline const QString SiteThreadsNote = QStringLiteral("抓取单个网站时不建议多线程，容易被网站屏蔽");
inline const QString URLsEmpty = QStringLiteral("需要录入网址.");

} // namespace TaskText
