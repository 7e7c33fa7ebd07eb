import shutil
import tempfile
tmp = tempfile.mkdtemp()
shutil.rmtree(tmp)
