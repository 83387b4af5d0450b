<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>新闻列表</title>
</head>
<body>
<h1>新闻列表</h1>
<p>带查询参数的地址被当作未知文件下载，保存的文件名里保留查询部分。</p>
</body>
</html>
