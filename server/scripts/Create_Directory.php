<?php
// POST destination: creates the folder (and its parents) in an upload
// folder. "1;" when it is there, "-1" otherwise.
declare(strict_types=1);
require __DIR__ . '/VekServer.inc.php';

vek_require_method('POST');
$destination = vek_param('destination') ?? '';
if ($destination === '') {
    vek_reply(200, VEK_FAILED);
}
if (!vek_writable_folder($destination)) {
    vek_reply(403, VEK_FAILED);
}
vek_reply(200, vek_make_folder($destination) ? '1;' : VEK_FAILED);
