<?php
// Answers "1" while the server is usable: the data root is there.
declare(strict_types=1);
require __DIR__ . '/VekServer.inc.php';

vek_require_method('GET');
vek_settings();
vek_reply(200, '1');
