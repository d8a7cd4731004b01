<?php
// POST multipart destination, rename, file: stores the file in the
// destination folder, under "rename" when that is not empty. "1;" or
// "-2".."-5".
declare(strict_types=1);
require __DIR__ . '/VekServer.inc.php';

vek_upload(true);
