<?php
// POST file: "1;<size>" of a file of the tree, "-1" when there is none.
declare(strict_types=1);
require __DIR__ . '/VekServer.inc.php';

vek_require_method('POST');
$param = vek_param('file') ?? '';
$path = vek_local($param);
if ($path === null) {
    vek_reply(403, VEK_FAILED);
}
if ($param === '' || !is_file($path)) {
    vek_reply(200, VEK_FAILED);
}
clearstatcache();
$size = @filesize($path);
vek_reply(200, $size === false ? VEK_FAILED : '1;' . $size);
